// The configuration decoder over arbitrary bytes: it must accept or refuse
// every input without a crash, a leak, undefined behaviour or a hang, and a
// refusal must always say why.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<Config> config = decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config && config.error().empty()) {
        std::fprintf(stderr, "refused without a description\n");
        std::abort();
    }
    return 0;
}
