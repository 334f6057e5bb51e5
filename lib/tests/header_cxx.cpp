// pelorin.h from C++11 with every warning an error (-pedantic), and the
// static library linked: a C++ program needs nothing but -lpelorin.

#include <pelorin.h>

#include <cstdio>
#include <cstring>

int main() {
    pelorin_options* options = pelorin_options_new();
    int failures = 0;
    if (options == nullptr || pelorin_options_set_tries(options, 3) != PELORIN_OK) ++failures;
    if (pelorin_options_set_tries(options, 11) != PELORIN_E_ARGUMENT) ++failures;
    if (std::strcmp(pelorin_version(), PELORIN_VERSION) != 0) ++failures;
    char address[PELORIN_ADDRESS_SIZE];
    if (pelorin_find("w", options, address, 4, nullptr) != PELORIN_E_ARGUMENT) ++failures;
    pelorin_options_free(options);
    if (failures != 0) std::fprintf(stderr, "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
