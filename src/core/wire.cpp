#include "core/wire.h"

#include "core/decimal.h"
#include "core/text.h"

namespace {

// A number of the reply: decimal digits with no leading zero.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::size_t maxDigits) {
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    return readDecimal(text, maxDigits);
}

bool isDottedIPv4(std::string_view text) {
    for (int i = 0; i < 4; ++i) {
        // The last octet takes all that remains, so "1.2.3.4.5" fails: "4.5" is not all digits.
        std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        auto octet = parseNumber(text.substr(0, dot), 3);
        if (!octet || *octet > 255) return false;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

}  // namespace

std::size_t formatReply(std::string_view localIP, std::int64_t port, char* out) {
    // The buffer caps the reply, so out needs at most kMaxReplySize bytes; no terminating zero is
    // written.
    LineBuffer<kMaxReplySize> reply;
    reply << kReplyKeyword << localIP << ":" << static_cast<long long>(port);
    std::string_view text = reply.view();
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i];
    return text.size();
}

std::optional<Announcement> parseReply(std::string_view payload) {
    if (payload.substr(0, kReplyKeyword.size()) != kReplyKeyword) return std::nullopt;
    payload.remove_prefix(kReplyKeyword.size());
    std::size_t colon = payload.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = payload.substr(0, colon);
    if (!isDottedIPv4(address)) return std::nullopt;
    auto port = parseNumber(payload.substr(colon + 1), 5);
    // Five digits still allow 65536 to 99999, which the 16-bit cast below would change.
    if (!port || *port > 65535) return std::nullopt;
    return Announcement{std::string(address), static_cast<std::uint16_t>(*port)};
}
