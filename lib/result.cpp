// What the result codes mean, and the library's version.

#include "pelorin.h"

extern "C" const char* pelorin_strerror(int result) {
    switch (result) {
        case PELORIN_OK:
            return "success";
        case PELORIN_E_NO_ANSWER:
            return "no answer";
        case PELORIN_E_REFUSED:
            return "refused: no responder listens there";
        case PELORIN_E_NOT_SENT:
            return "the question could not be sent anywhere";
        case PELORIN_E_ARGUMENT:
            return "invalid argument";
        case PELORIN_E_SYSTEM:
            return "system error";
        case PELORIN_E_MEMORY:
            return "out of memory";
        default:
            return "unknown result";
    }
}

extern "C" const char* pelorin_version(void) { return PELORIN_VERSION; }
