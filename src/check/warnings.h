#pragma once
// What loads but cannot work: a configuration that pelorin accepts, with a
// port it cannot bind or a word that no request can match. Pure.

#include <cstddef>
#include <string>
#include <vector>

#include "config/config.h"

/// One text per problem, the UDP port first, then the words in file order.
/// Words are shown as quotedWord shows them. `longestRequest` is how many
/// bytes of a request pelorin reads.
std::vector<std::string> configWarnings(const Config& config, std::size_t longestRequest);
