#pragma once
// The request and the reply as they travel between pelorin and pelorin-ask:
// written once here, so the responder's formatting and the client's parsing
// cannot drift apart. Pure, and allocation-free on the responder's side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// How many bytes of a request datagram are read; the rest is cut off.
constexpr std::size_t kMaxRequestSize = 1024;

/// What every reply starts with.
constexpr std::string_view kReplyKeyword = "SERVER_IP:";

/// Room for every text `formatReply` can write. A reply that is sent takes
/// at most 31 bytes ("SERVER_IP:" + 15-byte address + ":" + a port up to
/// 65535), as only a port the probe reached is announced; but a table's port
/// is any signed 64-bit integer, and with one of 20 characters
/// (-9223372036854775808) the text takes 46 bytes, which still fit whole.
constexpr std::size_t kMaxReplySize = 48;

/// Writes "SERVER_IP:<localIP>:<port>" into `out` (kMaxReplySize bytes);
/// returns its length.
std::size_t formatReply(std::string_view localIP, std::int64_t port, char* out);

/// What a reply announces: the IPv4 address and TCP port to use.
struct Announcement {
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const Announcement&, const Announcement&) = default;
};

/// Decodes "SERVER_IP:<dotted IPv4>:<port>" exactly (no line end, no
/// leading zeros, port 0 to 65535); anything else is no reply. Whether the
/// address and port are worth connecting to is the reader's call.
std::optional<Announcement> parseReply(std::string_view payload);
