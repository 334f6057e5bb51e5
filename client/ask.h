#pragma once
// pelorin-ask's pure part: the command line, the reply payload and the
// lines it prints. Nothing here touches a socket, a file or the clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ask {

inline constexpr std::uint16_t kDefaultPort = 9999;
inline constexpr std::chrono::milliseconds kDefaultTimeout{1000};
inline constexpr std::chrono::milliseconds kMaxTimeout{3600 * 1000};
inline constexpr int kDefaultTries = 2;
inline constexpr int kMaxTries = 10;
/// The responder reads at most this many bytes of a request.
inline constexpr std::size_t kMaxWordSize = 1024;

/// Which address families to ask over. Auto (neither -4 nor -6) is IPv4,
/// and IPv6 where IPv4 cannot be used (see broadcastFamily, resolveHost).
enum class Family { Auto, V4, V6, Both };

struct Options {
    std::string word;
    /// Hosts to ask by unicast; empty means broadcast.
    std::vector<std::string> hosts;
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

/// A host as given, with the brackets of "[::1]" taken away.
std::string stripBrackets(std::string_view host);

/// The --help text.
std::string usageText();

/// What a responder announces: the IPv4 address and TCP port to use.
struct Reply {
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const Reply&, const Reply&) = default;
};

/// Decodes "SERVER_IP:<dotted IPv4>:<port>" exactly (no line end, no
/// leading zeros, port 0 to 65535); anything else is no reply.
std::optional<Reply> parseReply(std::string_view payload);

/// Where a reply came from: the responder's IP address as text (IPv6 with
/// "%zone" when it has one) and its UDP port.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// "192.0.2.7:9999" or "[fe80::1%eth0]:9999".
std::string endpointText(const Endpoint& endpoint);

/// What follows a text line whose service address lies on none of this
/// host's subnets.
inline constexpr std::string_view kOffSubnetMark = " (not on a local subnet)";

/// The text line for one reply: "192.0.2.7:22 from 192.0.2.7:9999\n",
/// with kOffSubnetMark before the line end when `onSubnet` is false.
std::string formatTextLine(const Reply& reply, const Endpoint& responder, bool onSubnet);

/// The JSON line (one object per line) for one reply.
std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder, bool onSubnet);

/// The --address line: "192.0.2.7:22\n".
std::string formatAddressLine(const Reply& reply);

/// `text` as a JSON string with its quotes; bytes that are not valid UTF-8
/// become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace ask
