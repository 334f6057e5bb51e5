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
/// The responder reads at most this many bytes of a request.
inline constexpr std::size_t kMaxWordSize = 1024;

/// Which address families to ask over.
enum class Family { Any, V4, V6 };

struct Options {
    std::string word;
    /// Hosts to ask by unicast; empty means broadcast.
    std::vector<std::string> hosts;
    std::uint16_t port = kDefaultPort;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    bool all = false;
    bool json = false;
    Family family = Family::Any;
};

enum class Action { Ask, Help, Version };

/// The outcome of reading the command line: an action, or a usage error.
struct Parsed {
    Action action = Action::Ask;
    Options options;
    /// Non-empty when the command line is bad (exit status 2).
    std::string error;
};

/// Reads the arguments that follow the program name.
Parsed parseArguments(const std::vector<std::string>& args);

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

/// The text line for one reply: "192.0.2.7:22 from 192.0.2.7:9999\n".
std::string formatTextLine(const Reply& reply, const Endpoint& responder);

/// The JSON line (one object per line) for one reply.
std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder);

/// `text` as a JSON string with its quotes; bytes that are not valid UTF-8
/// become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace ask
