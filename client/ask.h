#pragma once
// pelorin-ask's pure part: the command line (options.cpp), and what it
// makes of a reply and the lines it prints (lines.cpp). Nothing here
// touches a socket, a file or the clock; that is client/sys's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire.h"

namespace ask {

inline constexpr std::uint16_t kDefaultPort = 9999;
inline constexpr std::chrono::milliseconds kDefaultTimeout{1000};
inline constexpr std::chrono::milliseconds kMaxTimeout{3600 * 1000};
inline constexpr int kDefaultTries = 2;
inline constexpr int kMaxTries = 10;
/// The responder reads at most this many bytes of a request.
inline constexpr std::size_t kMaxWordSize = kMaxRequestSize;
/// The most distinct answers one round keeps (shown or held back), so that
/// its memory is bounded on any network; later ones are passed over.
inline constexpr std::size_t kMaxAnswers = 4096;
/// The receive buffer asked for, so that the replies of hundreds of
/// responders to one broadcast, which come within a few milliseconds, fit.
inline constexpr int kReceiveBuffer = 4 * 1024 * 1024;

/// The exit statuses, as pelorin-ask(1) lists them.
enum ExitStatus {
    kExitReply = 0,
    kExitNoReply = 1,
    kExitUsage = 2,
    kExitNotSent = 3,
    /// Every host asked refused the question (ICMP port unreachable).
    kExitRefused = 4,
    /// Standard output could not be written.
    kExitWriteError = 5,
};

/// Which address families to ask over. Auto (neither -4 nor -6) is IPv4,
/// and IPv6 where IPv4 cannot be used (see broadcastFamily, resolveHost).
enum class Family { Auto, V4, V6, Both };

/// A HOST argument: the host without brackets, and its own port if given.
struct HostPort {
    std::string host;
    std::optional<std::uint16_t> port;
    friend bool operator==(const HostPort&, const HostPort&) = default;
};

/// "host", "host:port", "192.0.2.7:port", "[v6]", "[v6]:port", or a bare
/// IPv6 address (two colons or more, no port); nullopt when the host is
/// empty or the port is no number from 1 to 65535.
std::optional<HostPort> parseHostPort(std::string_view text);

struct Options {
    std::string word;
    /// Hosts to ask by unicast; empty means broadcast.
    std::vector<HostPort> hosts;
    /// The hosts are broadcast addresses (-b): asked without a connection.
    bool broadcast = false;
    std::uint16_t port = kDefaultPort;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    /// How many times the question may go out within the timeout.
    int tries = kDefaultTries;
    /// The local port to send from and receive on; 0 lets the system pick.
    std::uint16_t sourcePort = 0;
    /// Broadcast on this interface only; empty means every interface.
    std::string interface;
    bool all = false;
    bool json = false;
    /// Print only the first reply's IP:PORT.
    bool address = false;
    Family family = Family::Auto;
};

enum class Action { Ask, Help, Version };

/// The outcome of reading the command line: an action, or a usage error.
struct Parsed {
    Action action = Action::Ask;
    Options options;
    /// Non-empty when the command line is bad (exit status 2).
    std::string error;
};

/// Reads the arguments that follow the program name, with getopt_long
/// (whose state it resets first, so it may be called more than once).
Parsed parseArguments(const std::vector<std::string>& args);

/// A count of tries: 1 to kMaxTries.
std::optional<int> parseTries(std::string_view text);

/// When try `n` (from 0) goes out, counted from the first: the tries are
/// spread evenly over the timeout.
std::chrono::milliseconds tryOffset(int n, int tries, std::chrono::milliseconds timeout);

/// A UDP port given on the command line: decimal digits, 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);

/// A wait in seconds ("1", "0.5", "2s") or milliseconds ("250ms"), more
/// than zero and at most an hour, to the millisecond.
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text);

/// "1 s", "0.5 s", "0.25 s": a duration as the messages show it.
std::string formatSeconds(std::chrono::milliseconds duration);

/// The --help text.
std::string usageText();

/// What a responder announces: the IPv4 address and TCP port to use. The
/// reply's format is the responder's own (core/wire.h).
using Reply = Announcement;
using ::parseReply;

/// Whether a reply names a service one can connect to: a unicast IPv4
/// address (not in 0.0.0.0/8, multicast 224.0.0.0/4 or 240.0.0.0/4, which
/// holds 255.255.255.255) and a port from 1 to 65535.
bool isUsableReply(const Reply& reply);

/// Whether a dotted IPv4 text lies in 127.0.0.0/8.
bool isLoopbackText(std::string_view address);

/// Where a reply came from: the responder's IP address as text (IPv6 with
/// "%zone" when it has one) and its UDP port.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// "192.0.2.7:9999" or "[fe80::1%eth0]:9999".
std::string endpointText(const Endpoint& endpoint);

/// Where a service address lies as seen from this host.
enum class Placement {
    OnSubnet,
    /// On none of this host's subnets: reachable through a router if at all.
    OffSubnet,
    /// A loopback address announced by a responder on another host: that
    /// responder has no usable IPv4 address, and the address means this host.
    ForeignLoopback,
};

/// What follows a text line whose service address lies on none of this
/// host's subnets.
inline constexpr std::string_view kOffSubnetMark = " (not on a local subnet)";
/// What follows a text line with a loopback address of another host.
inline constexpr std::string_view kForeignLoopbackMark = " (loopback of another host: no usable IPv4 address)";

/// The text line for one reply: "192.0.2.7:22 from 192.0.2.7:9999\n",
/// with the placement's mark before the line end unless it is OnSubnet.
std::string formatTextLine(const Reply& reply, const Endpoint& responder, Placement placement);

/// The JSON line (one object per line) for one reply, with `word` escaped.
std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder, Placement placement);

/// The warning for a reply of ForeignLoopback placement; `skipped` when
/// --address passes over it.
std::string foreignLoopbackWarning(const Reply& reply, const Endpoint& responder, bool skipped);

/// The warning when no reply is shown: with the count of replies that
/// --address passed over, and, when a host asked by unicast neither
/// answered nor refused, that one answering from another address is not
/// heard.
std::string noReplyWarning(std::string_view word, std::chrono::milliseconds timeout, int skipped, bool hostUnheard);

/// The JSON line that tells of replies the kernel dropped.
std::string formatJsonDropLine(std::uint64_t dropped);

/// The warning that tells of replies the kernel dropped.
std::string dropWarning(std::uint64_t dropped);

/// The --address line: "192.0.2.7:22\n".
std::string formatAddressLine(const Reply& reply);

}  // namespace ask
