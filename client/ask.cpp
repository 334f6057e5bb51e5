#include "ask.h"

#include <cstdio>

namespace ask {

using namespace std::string_literals;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no sign, at most `maxDigits`; nullopt otherwise.
std::optional<std::uint64_t> parseDigits(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// One number of a dotted IPv4 text: 0 to 255, no leading zero.
std::optional<unsigned> parseOctet(std::string_view text) {
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    auto v = parseDigits(text, 3);
    if (!v || *v > 255) return std::nullopt;
    return static_cast<unsigned>(*v);
}

bool isDottedIPv4(std::string_view text) {
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !parseOctet(text.substr(0, dot))) return false;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return out;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

std::optional<std::uint16_t> parsePort(std::string_view text) {
    auto v = parseDigits(text, 5);
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text) {
    std::uint64_t scale = 1000;  // milliseconds per unit given
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    // Milliseconds are the finest step: seconds take 3 decimals, ms none.
    std::size_t maxDecimals = scale == 1000 ? 3 : 0;
    if (fraction.size() > maxDecimals) return std::nullopt;
    if (whole.empty() && fraction.empty()) return std::nullopt;
    std::optional<std::uint64_t> w = whole.empty() ? std::optional<std::uint64_t>(0) : parseDigits(whole, 9);
    if (!w) return std::nullopt;
    std::uint64_t ms = *w * scale;
    if (!fraction.empty()) {
        auto f = parseDigits(fraction, 3);
        if (!f) return std::nullopt;
        for (std::size_t i = fraction.size(); i < 3; ++i) *f *= 10;
        ms += *f;
    }
    if (ms == 0 || ms > static_cast<std::uint64_t>(kMaxTimeout.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string formatSeconds(std::chrono::milliseconds duration) {
    long long ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (long long rest = ms % 1000; rest != 0) {
        std::string fraction = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                                static_cast<char>('0' + rest % 10)};
        while (fraction.back() == '0') fraction.pop_back();
        text += '.';
        text += fraction;
    }
    return text + " s";
}

std::string stripBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::string usageText() {
    return "Usage: pelorin-ask [OPTIONS] WORD [HOST...]\n"
           "Asks pelorin responders for the service that WORD names and prints each\n"
           "reply with the address of the responder that sent it.\n"
           "\n"
           "Without HOST the question goes out as a broadcast: to 255.255.255.255, to\n"
           "the broadcast address of each IPv4 interface and to ff02::1 on each IPv6\n"
           "interface. With HOST (a name, an IPv4 or an IPv6 address) it goes to that\n"
           "host only.\n"
           "\n"
           "Options:\n"
           "  -p, --port PORT      the responders' UDP port (default 9999)\n"
           "  -t, --timeout TIME   how long to wait for replies: seconds (1, 0.5, 2s)\n"
           "                       or milliseconds (250ms); default 1 s\n"
           "  -a, --all            wait the whole time and print every responder's reply;\n"
           "                       without it pelorin-ask stops at the first reply\n"
           "  -j, --json           print each reply as one JSON object per line\n"
           "  -4                   use IPv4 only\n"
           "  -6                   use IPv6 only\n"
           "  -h, --help           print this help and exit\n"
           "      --version        print the version and exit\n"
           "\n"
           "Exit status: 0 when a reply came, 1 when none came, 2 for bad usage.\n";
}

Parsed parseArguments(const std::vector<std::string>& args) {
    Parsed parsed;
    Options& o = parsed.options;
    std::vector<std::string> positional;
    bool familyGiven = false;
    auto fail = [&](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            positional.emplace_back(arg);
            continue;
        }

        // Options with a value: "--port 80", "--port=80", "-p 80".
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (startsWith(arg, "--")) {
            if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
        }
        bool wantsValue = name == "--port" || name == "-p" || name == "--timeout" || name == "-t";
        if (!wantsValue && inlineValue) return fail("option "s.append(name) + " takes no value");
        std::string_view value;
        if (wantsValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail("option "s.append(name) + " needs a value");
            }
        }

        if (name == "--port" || name == "-p") {
            auto port = parsePort(value);
            if (!port) return fail("bad port "s + quoted(value) + ": give a number from 1 to 65535");
            o.port = *port;
        } else if (name == "--timeout" || name == "-t") {
            auto timeout = parseTimeout(value);
            if (!timeout) {
                return fail("bad timeout "s + quoted(value) +
                            ": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at most 3600 s");
            }
            o.timeout = *timeout;
        } else if (name == "--all" || name == "-a") {
            o.all = true;
        } else if (name == "--json" || name == "-j") {
            o.json = true;
        } else if (name == "-4" || name == "-6") {
            Family f = name == "-4" ? Family::V4 : Family::V6;
            if (familyGiven && o.family != f) return fail("-4 and -6 exclude each other");
            familyGiven = true;
            o.family = f;
        } else if (name == "--help" || name == "-h") {
            parsed.action = Action::Help;
        } else if (name == "--version") {
            parsed.action = Action::Version;
        } else {
            return fail("unknown option "s + quoted(arg));
        }
    }

    if (parsed.action != Action::Ask) return parsed;
    if (positional.empty()) return fail("missing the magic word");
    o.word = positional.front();
    if (o.word.size() > kMaxWordSize) {
        return fail("the magic word is longer than 1024 bytes, and a responder reads only the first 1024");
    }
    for (std::size_t i = 1; i < positional.size(); ++i) {
        std::string host = stripBrackets(positional[i]);
        if (host.empty()) return fail("empty host name");
        o.hosts.push_back(std::move(host));
    }
    return parsed;
}

std::optional<Reply> parseReply(std::string_view payload) {
    constexpr std::string_view keyword = "SERVER_IP:";
    if (!startsWith(payload, keyword)) return std::nullopt;
    payload.remove_prefix(keyword.size());
    std::size_t colon = payload.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = payload.substr(0, colon);
    std::string_view portText = payload.substr(colon + 1);
    if (!isDottedIPv4(address)) return std::nullopt;
    if (portText.size() > 1 && portText[0] == '0') return std::nullopt;
    auto port = parseDigits(portText, 5);
    if (!port || *port > 65535) return std::nullopt;
    return Reply{std::string(address), static_cast<std::uint16_t>(*port)};
}

std::string endpointText(const Endpoint& endpoint) {
    bool v6 = endpoint.address.find(':') != std::string::npos;
    std::string address = v6 ? "[" + endpoint.address + "]" : endpoint.address;
    return address + ":" + std::to_string(endpoint.port);
}

std::string formatTextLine(const Reply& reply, const Endpoint& responder) {
    return reply.address + ":" + std::to_string(reply.port) + " from " + endpointText(responder) + "\n";
}

std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder) {
    return "{\"word\":"s + jsonString(word) + ",\"address\":" + jsonString(reply.address) +
           ",\"port\":" + std::to_string(reply.port) + ",\"responder\":" + jsonString(responder.address) +
           ",\"responder_port\":" + std::to_string(responder.port) + "}\n";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text[0]);
        std::size_t len = utf8SequenceLength(text);
        if (len == 0) {
            out += "\\ufffd";
            len = 1;
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out + "\"";
}

}  // namespace ask
