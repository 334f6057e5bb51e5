#pragma once
// Every system call of the responder: the configuration file, output
// writes, the listening socket, the two probes and the interface address
// list. shared.cpp holds what all POSIX systems share; the few calls that
// differ have a Linux form (platform_linux.cpp) and a portable one
// (platform_posix.cpp), and the build chooses one of the two.
//
// One shape for failures: a call that can fail returns a Result. Its error
// is a text naming the operation where that text goes into a fatal line as
// it is (the configuration file, the bind), and the call's errno
// (SystemResult) everywhere else: on the request path a text would
// allocate. A std::optional means "none" and a bool is an answer; neither
// is ever a failure.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/bounded_read.h"
#include "core/result.h"

struct ifaddrs;

// ---- Files and the process

/// Reads a whole regular file by name (file.cpp). The error names the
/// operation and the system's reason ("open config.yaml: No such file or
/// directory"); a name that is no regular file after following links (a
/// directory, a FIFO, a device) is refused without blocking and without
/// reading it. A file that grows past its size at open is a fault.
Result<std::string> readWholeFile(const char* name);

/// The local date and time now.
std::tm localTimeNow();

/// Milliseconds on a clock that never goes back.
std::int64_t monotonicMilliseconds();

/// Ends the process at once with `status`; nothing is cleaned up.
[[noreturn]] void exitNow(int status);

// ---- The listening socket

/// The sender of a datagram as the system reported it.
struct Sender {
    sockaddr_storage storage{};
    socklen_t length = 0;
    /// The packet information that came with the datagram; read only for a
    /// request that is to be answered.
    alignas(cmsghdr) unsigned char control[128];
    socklen_t controlLength = 0;
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

/// The listening socket and what the request loop needs to know of it.
struct Listener {
    int fd = -1;
    /// Queued bytes from which the send queue counts as congested; 0 where
    /// the system cannot tell how much is queued.
    long congestedAt = 0;
};

/// Binds the listening UDP socket on the wildcard address at `port`: one
/// dual-stack IPv6 socket where the host allows it, else IPv4. Broadcast
/// on, no reuse options, packet information on so a forged IPv4-mapped
/// source can be told from a real IPv4 one and a reply can leave from the
/// address that was asked. Ports outside 0..65535 fail without truncation.
Result<Listener> bindListener(std::int64_t port);

/// Reads one datagram: the bytes read, a longer datagram cut to the
/// buffer's size.
SystemResult<std::size_t> receiveDatagram(int fd, char* buffer, std::size_t capacity, Sender& sender);

/// What a datagram's destination address was.
enum class DestinationKind {
    Unicast,    // an address of this host
    Multicast,  // a group or a broadcast address
    Unknown,    // only the address is known; judge it by its value
};

/// Where a datagram was sent, from its packet information.
struct Destination {
    IPAddress address;  // 4 bytes, or 16 (IPv6 or IPv4-mapped)
    DestinationKind kind = DestinationKind::Unknown;
};

/// The address of this host that the datagram was sent to, when it was
/// sent to one unicast address; a reply then leaves from it, because a
/// client that connected its socket takes replies from that address only.
/// Nullopt for broadcast and multicast requests, and when the datagram
/// carried no packet information: the system then picks the source.
std::optional<IPAddress> replySourceFor(const Sender& sender);

/// Sends one datagram to `to` from `fd` without ever waiting for room in
/// the send queue, from `source` when given: the bytes sent.
SystemResult<std::size_t> sendDatagram(int fd, std::string_view payload, const Sender& to,
                                       const std::optional<IPAddress>& source);

/// Whether replies fill the listening socket's send queue past its mark:
/// one ioctl on Linux; never where the queue cannot be read.
bool sendQueueCongested(const Listener& listener);

/// Whether a reply can leave at once or may wait in the kernel for an
/// on-link neighbour that never answers address resolution.
enum class NeighbourState {
    Ready,       // resolved, reached through a router, this host, or unknown
    Unresolved,  // on-link without a resolved link-layer address
};

/// The state of the sender's neighbour entry: Linux asks the kernel's
/// routing and neighbour tables (a few netlink requests, so only when the
/// send queue is congested); elsewhere always Ready.
NeighbourState neighbourStateOf(const Sender& sender);

/// The sender's IP address (4 or 16 bytes).
IPAddress senderIP(const Sender& sender);

/// The sender's UDP port.
std::uint16_t senderPort(const Sender& sender);

/// "a.b.c.d:port", or "[v6%zone]:port" for IPv6 senders.
AddressText senderEndpointText(const Sender& sender);

/// An IPv4-mapped source that came in an IPv6 packet, not as IPv4. No IPv4
/// host can send that: on the wire it is forged (RFC 4942).
bool isForgedMappedSender(const Sender& sender);

/// What the system's route toward a sender tells, read with one connected
/// UDP socket (see routeToSender).
struct SenderRoute {
    /// The system routes toward it as a broadcast (Linux refuses the
    /// connect, EACCES); false where the system does not tell.
    bool broadcast = false;
    /// This host's source address toward it, as getReplyIPForClient gives it.
    std::optional<AddressText> localIP;
};

/// Whether `ip` is a broadcast address of this host: one `route` (the route
/// toward it, or none read) says is, the broadcast address of a subnet of
/// this host, or a broadcast address configured on one of its interfaces.
/// The interface list is read only where the route cannot have told.
bool isLocalBroadcast(IPv4 ip, const SenderRoute& route);

// ---- Probes

/// True when a TCP connection to 127.0.0.1:`port` is established within
/// 200 ms; the connection is closed at once without data.
bool checkPortOpen(std::int64_t port);

/// The route toward `remoteIP` as one UDP socket connected toward it
/// without SO_BROADCAST reads it: whether it is a broadcast destination, and
/// the source address getReplyIPForClient gives. Nothing for an address
/// without IPv4 form.
SenderRoute routeToSender(const IPAddress& remoteIP);

/// The IPv4 text of this host's source address toward `remoteIP`; none
/// when the probe gives no usable answer: `remoteIP` has no IPv4 form,
/// there is no route (or no socket to ask with), or the answer is loopback.
/// The caller falls back to the interface scoring in every such case.
std::optional<AddressText> getReplyIPForClient(const IPAddress& remoteIP);

// ---- The interface address list

/// The host's interface address list, in the host's order.
SystemResult<std::vector<InterfaceAddress>> listInterfaces();

/// The best usable IPv4 address of the host, or "127.0.0.1". Never empty.
AddressText getLocalIP();

// ---- Used by tests only
// Steps of the calls above, declared here so tests can feed them canned
// input or compare against them; outside src/sys only tests call them.

/// One read of a file, and where the reads come from.
using FileChunk = ByteChunk;
using ChunkSource = ByteSource;

/// The bytes `source` gives until its end; readWholeFile reads the file
/// through it. A byte past `sizeAtOpen` is the fault "read NAME: changed
/// while it was read (...)", so a file that keeps growing is never read
/// until memory runs out; a size of 0 allows no byte at all. Fewer bytes
/// (a file that shrank) are what it had.
Result<std::string> readUpToSize(const char* name, std::uint64_t sizeAtOpen, const ChunkSource& source);

/// The interface address list as the C library's getifaddrs gives it, to
/// compare listInterfaces with where that reads it otherwise.
SystemResult<std::vector<InterfaceAddress>> listInterfacesWithGetifaddrs();

/// One getifaddrs entry as an interface address; none for entries that
/// carry no IP address (link-layer entries, none at all).
std::optional<InterfaceAddress> interfaceEntryOf(const ifaddrs& entry);
