#pragma once
// The few calls whose best form differs between Linux and other POSIX
// systems. platform_linux.cpp and platform_posix.cpp each define all of them
// and the build links the one PELORIN_PLATFORM chooses; shared.cpp, built
// on every system, makes the rest of sys.h on top of them.

#include <cstddef>
#include <optional>
#include <span>

#include "core/address.h"
#include "sys/sys.h"

/// Takes the interface address list one entry at a time, without a
/// container, so the request path can score addresses as they come.
class InterfaceSink {
public:
    virtual void add(const InterfaceAddress& entry) = 0;
    /// Whether `add` wants the link state of `entry`; reading it costs a
    /// system call on some systems, so only a sink that uses it asks.
    virtual bool needsLinkState(const InterfaceAddress&) const { return false; }
    /// Forgets what was added so far; the list is being read again.
    virtual void restart() = 0;

protected:
    ~InterfaceSink() = default;
};

/// A socket of `family` and `type` (SOCK_DGRAM, SOCK_STREAM, SOCK_RAW),
/// non-blocking when asked. -1 with errno on failure.
int openSocket(int family, int type, int protocol, bool nonBlocking);

/// After poll reported a non-blocking connect finished with `revents`:
/// whether it succeeded.
bool connectSucceeded(int fd, short revents);

/// An integer socket option, with its name for error texts.
struct SocketOption {
    int level;
    int name;
    const char* text;
};

/// The options that ask for the packet information of every datagram on
/// the dual-stack listening socket.
std::span<const SocketOption> packetInfoOptions();

/// Whether a datagram from an IPv4-mapped source came in an IPv6 packet,
/// read from the packet information received with it.
bool mappedSourceCameOverIPv6(const Sender& sender);

/// Where a datagram was sent, as its packet information tells; nullopt
/// when it carries none. `kind` is Unknown when only the address is known.
std::optional<Destination> datagramDestination(const Sender& sender);

/// Whether a send with a named source failed with `err` because of that
/// source (gone, not yet usable, never usable as one), so that the system's
/// own choice may take its place. An error that can also mean the
/// destination is unreachable counts too: the retry then fails as well.
bool sourceRefused(int err);

/// Bytes the socket holds in its send queue, or nullopt where the system
/// cannot tell.
std::optional<long> unsentBytes(int fd);

/// The control message of `level` and `type` received with the datagram,
/// or nullptr (shared.cpp).
const cmsghdr* findControlMessage(const Sender& sender, int level, int type);

/// Sets an integer socket option to 1; returns 0 or errno (shared.cpp).
int enableOption(int fd, const SocketOption& option);

/// Hands the whole interface address list to `sink`, in the host's order:
/// the number of entries handed.
SystemResult<std::size_t> readInterfaceAddresses(InterfaceSink& sink);

/// Whether an IPv4 address that the route toward it did not show to be a
/// broadcast may still be a broadcast address of this host, so the
/// interface list must be read to tell.
bool broadcastNeedsListing(IPv4 ip);

/// The list as getifaddrs gives it (shared.cpp); the portable listing and the
/// fallback of the Linux one.
SystemResult<std::size_t> readIfaddrs(InterfaceSink& sink);
