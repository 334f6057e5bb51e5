#include "core/port_range.h"

std::optional<std::string> portRangeFault(std::int64_t port) {
    if (port >= 0 && port <= 65535) return std::nullopt;
    return "port " + std::to_string(port) + " is outside 0 to 65535";
}
