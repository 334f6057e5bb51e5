/*
 * Turns the command line of pelorin-ask into Options, reads the payload of a reply, and builds the
 * text, JSON and address lines that are printed. parseArguments drives getopt_long one argument at
 * a time and hands the values to the small parsers, which return nullopt for bad text so that it
 * can word the error itself. Replies go through parseReply first, and the format functions then
 * work on the checked Reply. Nothing here opens a socket or prints; the only shared state is that
 * of getopt.
 */
#include "ask.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ask {

using namespace std::string_literals;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no sign, at most `maxDigits`; nullopt otherwise.
std::optional<std::uint64_t> parseDigits(std::string_view text, std::size_t maxDigits) {
    // The length limit also guards against overflow: callers ask for at most 9 digits, which fits
    // easily in 64 bits.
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
    // A lone "0" passes, while "01" and "00" are refused, so each address has just one accepted
    // spelling.
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    auto v = parseDigits(text, 3);
    if (!v || *v > 255) return std::nullopt;
    return static_cast<unsigned>(*v);
}

bool isDottedIPv4(std::string_view text) {
    // The first three rounds cut at the next dot and the fourth takes all that is left. "1.2.3"
    // fails for want of a third dot, and "1.2.3.4.5" fails because its last part, "4.5", is not
    // all digits.
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !parseOctet(text.substr(0, dot))) return false;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Escapes nothing inside the quotes, so it suits error messages only; JSON output needs
// jsonString.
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
    // `s` must not be empty, since byte 0 is read before any length check; jsonString calls this
    // only while text remains.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so leaving them out here means the check
    // at the end needs no case for length 2.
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
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

// Leading zeros are accepted within the five digits, so "00080" is port 80. Port 0 is refused,
// unlike in parseReply.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    auto v = parseDigits(text, 5);
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text) {
    std::uint64_t scale = 1000;  // milliseconds per unit given
    // "ms" has to be tested before "s", because "250ms" ends in "s" as well. A bare "ms" or "s" is
    // too short to lose its whole suffix, so letters remain and the digit check refuses it.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // A dot must have decimals after it: "1." is refused here, while ".5" goes on and counts as
    // 0.5.
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    // Milliseconds are the finest step: seconds take 3 decimals, ms none.
    std::size_t maxDecimals = scale == 1000 ? 3 : 0;
    if (fraction.size() > maxDecimals) return std::nullopt;
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Nine digits times 1000 stays far below the 64-bit limit, so the product below cannot wrap
    // before the range check sees it.
    std::optional<std::uint64_t> w = whole.empty() ? std::optional<std::uint64_t>(0) : parseDigits(whole, 9);
    if (!w) return std::nullopt;
    std::uint64_t ms = *w * scale;
    if (!fraction.empty()) {
        auto f = parseDigits(fraction, 3);
        if (!f) return std::nullopt;
        // Pads the fraction to thousandths: for "1.25" f goes from 25 to 250, and the total is
        // 1000 + 250 = 1250 ms.
        for (std::size_t i = fraction.size(); i < 3; ++i) *f *= 10;
        ms += *f;
    }
    if (ms == 0 || ms > static_cast<std::uint64_t>(kMaxTimeout.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Expects a duration that is not negative. 2000 ms gives "2 s"; 1050 ms has a rest of 50, which
// becomes "050", loses its last zero and gives "1.05 s". The trimming loop always stops, as a rest
// other than 0 has a digit other than 0.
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

// Lets an IPv6 address be given as "[::1]". Only one outer pair is removed, and "[]" becomes
// empty, which parseArguments then refuses.
std::string stripBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// The defaults and ranges are plain text here and do not follow the constants, so a change to
// kMaxTries, kMaxTimeout or a default in Options needs a matching edit.
std::string usageText() {
    return "Usage: pelorin-ask [OPTIONS] WORD [HOST...]\n"
           "Asks pelorin responders for the service that WORD names and prints each\n"
           "reply with the address of the responder that sent it.\n"
           "\n"
           "Without HOST the question goes out as a broadcast over IPv4: to\n"
           "255.255.255.255 and to the broadcast address of each IPv4 interface. A host\n"
           "whose interfaces have no IPv4 broadcast address asks over IPv6 instead, to\n"
           "ff02::1 on each interface. With HOST (a name, an IPv4 or an IPv6 address) it\n"
           "goes to that host only: to its IPv4 addresses, or its IPv6 ones when it has\n"
           "no IPv4 address.\n"
           "\n"
           "Options:\n"
           "  -p, --port PORT        the responders' UDP port (default 9999)\n"
           "  -t, --timeout TIME     how long to wait for replies: seconds (1, 0.5, 2s)\n"
           "                         or milliseconds (250ms); default 1 s\n"
           "      --tries N          send the question up to N times (1 to 10, default 2),\n"
           "                         spread over the timeout, again only while no reply\n"
           "                         has come (with --all: every time)\n"
           "  -a, --all              wait the whole time and print every responder's reply;\n"
           "                         without it pelorin-ask stops at the first reply\n"
           "  -j, --json             print each reply as a JSON object, one per line\n"
           "      --address          print only IP:PORT of the first reply\n"
           "      --source-port PORT send from this local UDP port; replies come back to it\n"
           "      --interface NAME   broadcast on this interface only, from its address\n"
           "  -4                     use IPv4\n"
           "  -6                     use IPv6; -4 -6 (or -46) asks over both and prints\n"
           "                         one line per responder, the IPv4 answer first choice\n"
           "  -h, --help             print this help and exit\n"
           "      --version          print the version and exit\n"
           "\n"
           "A reply whose address lies on none of this host's subnets is marked\n"
           "\"(not on a local subnet)\" (in JSON: \"on_subnet\":false).\n"
           "\n"
           "Exit status: 0 when a reply came, 1 when none came, 2 for bad usage,\n"
           "3 when the question could not be sent anywhere.\n";
}

namespace {

// Values of the options that have no one-letter form.
enum LongOnly { kVersion = 256, kTries, kSourcePort, kInterface, kAddress };

// '+' makes every getopt_long stop at the first operand. Left to itself,
// glibc moves operands behind the options and the BSD one (macOS) does so
// unless POSIXLY_CORRECT is set; parseArguments takes each operand itself
// and calls again instead, so options after the word work the same
// everywhere. ':' makes a missing value its own return.
constexpr char kShortOptions[] = "+:p:t:ajh46";
// An option with a short form returns its letter, so both spellings share one case in
// parseArguments; the others return LongOnly values, which start at 256 and cannot collide with a
// character. The null entry at the end stops both getopt_long and the loop in longOptionError.
const option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, 't'},
    {"tries", required_argument, nullptr, kTries},
    {"all", no_argument, nullptr, 'a'},
    {"json", no_argument, nullptr, 'j'},
    {"address", no_argument, nullptr, kAddress},
    {"source-port", required_argument, nullptr, kSourcePort},
    {"interface", required_argument, nullptr, kInterface},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Makes the next getopt_long call start afresh. glibc and musl take
// optind = 0 as the reset; the BSD getopt_long (macOS) has optreset.
void resetGetopt() {
#if PELORIN_HAVE_OPTRESET
    optreset = 1;
    optind = 1;
#else
    optind = 0;
#endif
    // Keeps getopt_long from printing messages of its own; parseArguments returns the error text
    // instead.
    opterr = 0;
}

// The message for a long option that getopt_long refused: `word` is the
// whole argument ("--all=yes", "--por", "--bogus").
std::string longOptionError(std::string_view word) {
    // The caller has checked that the word starts with "--". Anything from '=' on is cut off, so
    // "--all=yes" is looked up as "all".
    std::string_view name = word.substr(2);
    name = name.substr(0, name.find('='));
    std::vector<const option*> matches;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        std::string_view candidate = o->name;
        if (candidate == name) {
            // An exact name replaces any prefix matches found so far, so it is never reported as
            // ambiguous.
            matches = {o};
            break;
        }
        // getopt_long accepts unique abbreviations, so prefixes are collected the same way: "--a"
        // fits --all and --address and is reported with both names.
        if (candidate.starts_with(name)) matches.push_back(o);
    }
    std::string shown = "--"s.append(name);
    if (matches.empty()) return "unknown option " + quoted(shown);
    if (matches.size() > 1) {
        std::string list;
        for (const option* o : matches) list += (list.empty() ? "--" : ", --") + std::string(o->name);
        return "ambiguous option " + quoted(shown) + " (" + list + ")";
    }
    std::string full = "--"s + matches[0]->name;
    // With a single match the name itself was fine, so the refusal must be about the value: one
    // was given where none is allowed, or one is missing.
    if (matches[0]->has_arg == no_argument) return "option " + full + " takes no value";
    return "option " + full + " needs a value";
}

std::string shortOptionError(int letter) {
    const char* at = letter > 0 && letter != ':' ? std::strchr(kShortOptions, letter) : nullptr;
    std::string shown = "-"s + static_cast<char>(letter);
    // A letter that takes a value is followed by ':' in kShortOptions, so a final "-p" needs a
    // value, while "-x" is not in the string and is unknown.
    if (at != nullptr && at[1] == ':') return "option " + shown + " needs a value";
    return "unknown option " + quoted(shown);
}

}  // namespace

std::optional<int> parseTries(std::string_view text) {
    auto v = parseDigits(text, 2);
    if (!v || *v < 1 || *v > static_cast<std::uint64_t>(kMaxTries)) return std::nullopt;
    return static_cast<int>(*v);
}

// Spreads the sends evenly from the start of the timeout: 1000 ms with 2 tries gives 0 for n = 0
// and 500 ms for n = 1. The max guards against dividing by zero.
std::chrono::milliseconds tryOffset(int n, int tries, std::chrono::milliseconds timeout) {
    return timeout * n / std::max(tries, 1);
}

// Reads all arguments first and checks how they go together afterwards, so options and operands
// may come in any order. The first bad option ends the parse with `error` set; the options read
// before it stay in the result. getopt keeps its position in globals, so two threads must not run
// this at the same time.
Parsed parseArguments(const std::vector<std::string>& args) {
    Parsed parsed;
    Options& o = parsed.options;
    auto fail = [&](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };

    // getopt_long wants writable C strings; with '+' it moves none of them.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back("pelorin-ask");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The pointers lead into the strings of `words`, as optarg will later, so `words` must not
    // grow or change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    std::vector<std::string> positional;
    bool v4 = false, v6 = false;
    bool inGroup = false;  // between the letters of a group such as -aj
    resetGetopt();
    for (;;) {
        // Remembers which argument this call starts on, because getopt_long may already have moved
        // optind past it when an error has to name it.
        int at = optind == 0 ? 1 : optind;  // 0 right after the glibc reset
        bool wasInGroup = inGroup;
        int c = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (c == -1) {
            if (optind >= argc) break;
            // getopt_long steps over "--" but stays on an ordinary operand, which tells the two
            // apart. All that follows "--" is an operand, even if it starts with '-'.
            if (optind == at + 1 && words[static_cast<std::size_t>(at)] == "--") {
                positional.insert(positional.end(), words.begin() + optind, words.end());
                break;
            }
            positional.push_back(words[static_cast<std::size_t>(optind)]);
            // Stepping over the operand by hand lets the next call carry on behind it: in "word -a
            // host" the word is taken, then -a is parsed, then the host is taken.
            ++optind;
            inGroup = false;
            continue;
        }
        // optind stays on the same argument while letters of a group remain: in -aj it has not
        // moved after 'a' and moves on after 'j'.
        inGroup = optind == at;
        if (c == '?' || c == ':') {
            std::string_view word = words[static_cast<std::size_t>(at)];
            if (!wasInGroup && word.starts_with("--")) return fail(longOptionError(word));
            if (optopt <= 0) return fail("unknown option "s + quoted(word));
            return fail(shortOptionError(optopt));
        }
        // optarg is null for an option without a value, and a string_view must not be built from a
        // null pointer.
        std::string_view value = optarg != nullptr ? std::string_view(optarg) : std::string_view();
        switch (c) {
            case 'p':
                if (auto port = parsePort(value)) {
                    o.port = *port;
                } else {
                    return fail("bad port "s + quoted(value) + ": give a number from 1 to 65535");
                }
                break;
            case 't':
                if (auto timeout = parseTimeout(value)) {
                    o.timeout = *timeout;
                } else {
                    return fail("bad timeout "s + quoted(value) +
                                ": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at most 3600 s");
                }
                break;
            case kTries:
                if (auto tries = parseTries(value)) {
                    o.tries = *tries;
                } else {
                    return fail("bad number of tries "s + quoted(value) + ": give a number from 1 to 10");
                }
                break;
            case kSourcePort:
                if (auto port = parsePort(value)) {
                    o.sourcePort = *port;
                } else {
                    return fail("bad source port "s + quoted(value) + ": give a number from 1 to 65535");
                }
                break;
            case kInterface:
                // "--interface=" gives an empty value. It is refused because an empty name in
                // Options stands for no interface chosen, as the check against HOST below relies
                // on.
                if (value.empty()) return fail("empty interface name");
                o.interface = value;
                break;
            case 'a':
                o.all = true;
                break;
            case 'j':
                o.json = true;
                break;
            case kAddress:
                o.address = true;
                break;
            case '4':
                v4 = true;
                break;
            case '6':
                v6 = true;
                break;
            case 'h':
                parsed.action = Action::Help;
                break;
            case kVersion:
                parsed.action = Action::Version;
                break;
            default:
                return fail("unknown option "s + quoted(words[static_cast<std::size_t>(at)]));
        }
    }
    // Settled after the loop, so the order of -4 and -6 does not matter; with neither given the
    // family is Auto.
    o.family = v4 && v6 ? Family::Both : v4 ? Family::V4 : v6 ? Family::V6 : Family::Auto;

    // Help and version need no word, so they return before the checks below. A bad option anywhere
    // on the line has still failed by now, and of -h and --version the later one wins.
    if (parsed.action != Action::Ask) return parsed;
    if (o.address && o.all) return fail("--address prints the first reply only: it does not go with --all");
    if (o.address && o.json) return fail("--address and --json exclude each other");
    if (positional.empty()) return fail("missing the magic word");
    o.word = positional.front();
    // The size counts bytes, not characters. The message spells the figure out, so it has to
    // change together with kMaxWordSize.
    if (o.word.size() > kMaxWordSize) {
        return fail("the magic word is longer than 1024 bytes, and a responder reads only the first 1024");
    }
    for (std::size_t i = 1; i < positional.size(); ++i) {
        std::string host = stripBrackets(positional[i]);
        if (host.empty()) return fail("empty host name");
        o.hosts.push_back(std::move(host));
    }
    if (!o.interface.empty() && !o.hosts.empty()) {
        return fail("--interface is for broadcasts: give it without HOST");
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

// An IPv6 address gets brackets so that its own colons cannot be confused with the one before the
// port: "fe80::1" and 9999 give "[fe80::1]:9999".
std::string endpointText(const Endpoint& endpoint) {
    bool v6 = endpoint.address.find(':') != std::string::npos;
    std::string address = v6 ? "[" + endpoint.address + "]" : endpoint.address;
    return address + ":" + std::to_string(endpoint.port);
}

std::string formatTextLine(const Reply& reply, const Endpoint& responder, bool onSubnet) {
    std::string line = reply.address + ":" + std::to_string(reply.port) + " from " + endpointText(responder);
    if (!onSubnet) line += kOffSubnetMark;
    return line + "\n";
}

// The word and both addresses go through jsonString, as a quote or line break in them would
// otherwise break the object or the rule of one object per line.
std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder, bool onSubnet) {
    return "{\"word\":"s + jsonString(word) + ",\"address\":" + jsonString(reply.address) +
           ",\"port\":" + std::to_string(reply.port) + ",\"responder\":" + jsonString(responder.address) +
           ",\"responder_port\":" + std::to_string(responder.port) + ",\"on_subnet\":" + (onSubnet ? "true" : "false") +
           "}\n";
}

std::string formatAddressLine(const Reply& reply) { return reply.address + ":" + std::to_string(reply.port) + "\n"; }

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text[0]);
        std::size_t len = utf8SequenceLength(text);
        if (len == 0) {
            // A byte that starts no valid sequence becomes U+FFFD and is skipped alone, so reading
            // resumes at the very next byte: 61 FF 62 keeps its "a" and "b" around one
            // replacement.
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
            // Six characters and the terminator fit in the 8 bytes; 0x1B, for example, is written
            // as a backslash and u001b.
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
