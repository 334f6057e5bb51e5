#pragma once
// The range of a UDP or TCP port, and the fault of a number outside it: one
// text for the responder's bind and for pelorin-check.

#include <cstdint>
#include <optional>
#include <string>

/// "port N is outside 0 to 65535" for a port no socket can take; none for
/// one inside.
std::optional<std::string> portRangeFault(std::int64_t port);
