#pragma once
// The link state of an interface as the getifaddrs listing reads it. What
// "carrier" looks like differs: carrier_flags.cpp takes it from the
// interface flags (Linux and most systems), carrier_media.cpp from the
// media status (macOS, where IFF_RUNNING says nothing of carrier). The
// build links one of the two.

#include "core/address.h"

/// Live when the interface `name`, whose flags are `flags`, is up and has
/// carrier. A form that needs a socket for it opens one in `probeSocket`
/// when that is -1, for the caller to reuse and close.
LinkState linkStateOf(const char* name, unsigned int flags, int& probeSocket);
