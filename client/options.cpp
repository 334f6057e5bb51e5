// pelorin-ask's command line: the options, their values and the help text.

#include "ask.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

#include "core/decimal.h"
#include "core/escape.h"
#include "sys/command_line.h"

namespace ask {

using namespace std::string_literals;

std::optional<std::uint16_t> parsePort(std::string_view text) {
    auto v = readDecimal(text, 5);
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
    std::optional<std::uint64_t> w = whole.empty() ? std::optional<std::uint64_t>(0) : readDecimal(whole, 9);
    if (!w) return std::nullopt;
    std::uint64_t ms = *w * scale;
    if (!fraction.empty()) {
        auto f = readDecimal(fraction, 3);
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
    // Writes the rest as three digits, then strips zeros from the end: 1050 ms has rest 50, "050",
    // and becomes "1.05 s". A rest other than 0 has a digit that is not '0', so the stripping
    // stops before the text is empty. 2000 ms skips all this and gives "2 s".
    if (long long rest = ms % 1000; rest != 0) {
        std::string fraction = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                                static_cast<char>('0' + rest % 10)};
        while (fraction.back() == '0') fraction.pop_back();
        text += '.';
        text += fraction;
    }
    return text + " s";
}

// Tells three forms apart: brackets with an optional port, a text with exactly one colon, and
// anything else, which is all host. Without a port hp.port stays unset, and main then uses the
// port of --port or its default.
std::optional<HostPort> parseHostPort(std::string_view text) {
    HostPort hp;
    std::string_view host = text, port;
    if (text.starts_with('[')) {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        // "[::1]:" is refused, while "[::1]" is a host without a port. The two would look alike
        // afterwards, since `port` is empty in both.
        if (!rest.empty() && port.empty()) return std::nullopt;
    } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
        // The first and the last colon are the same one here, as in "db:9999". A bare "::1" has
        // several and never gets this far, so "::1:9999" is one IPv6 address and not a host with a
        // port.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    // Catches "[]" and ":9999".
    if (host.empty()) return std::nullopt;
    if (!port.empty()) {
        hp.port = parsePort(port);
        if (!hp.port) return std::nullopt;
    }
    hp.host = host;
    return hp;
}

// Defaults, limits and exit codes are written out as plain text here, so a change to any of them
// in the code needs the same change in this text.
std::string usageText() {
    return "Usage: pelorin-ask [OPTIONS] WORD [HOST[:PORT]...]\n"
           "Asks pelorin responders for the service that WORD names and prints each\n"
           "reply with the address of the responder that sent it.\n"
           "\n"
           "Without HOST the question goes out as a broadcast over IPv4: to\n"
           "255.255.255.255 and to the broadcast address of each IPv4 interface. A host\n"
           "whose interfaces have no IPv4 broadcast address asks over IPv6 instead, to\n"
           "ff02::1 on each interface. With HOST (a name, an IPv4 address, or an IPv6\n"
           "address, in brackets when a port follows: [::1]:9999) it goes to that host\n"
           "only: to its IPv4 addresses, or its IPv6 ones when it has no IPv4 address.\n"
           "A host is asked on a connected socket: only replies from the address asked\n"
           "count, and a host without a responder ends at once (\"no responder\"). A\n"
           "responder that answers from another address is not heard.\n"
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
           "      --address          print only IP:PORT of the first usable reply\n"
           "  -b, --broadcast        each HOST is a broadcast address: ask it without a\n"
           "                         connection and take replies from any address\n"
           "      --source-port PORT send from this local UDP port; replies come back to it\n"
           "      --interface NAME   broadcast on this interface only, from its address\n"
           "  -4                     use IPv4\n"
           "  -6                     use IPv6; -4 -6 (or -46) asks over both and prints\n"
           "                         one line per responder, the IPv4 answer first choice\n"
           "  -h, --help             print this help and exit\n"
           "  -V, --version          print the version and exit\n"
           "\n"
           "A reply whose address lies on none of this host's subnets is marked\n"
           "\"(not on a local subnet)\" (in JSON: \"on_subnet\":false). A loopback address\n"
           "from a responder on another host is marked as unusable (\"usable\":false).\n"
           "\n"
           "Exit status: 0 when a reply came, 1 when none came, 2 for bad usage,\n"
           "3 when the question could not be sent anywhere, 4 when every host asked\n"
           "refused it (no responder), 5 when standard output could not be written.\n";
}

namespace {

// Values of the options that have no one-letter form.
enum LongOnly { kTries = 256, kSourcePort, kInterface, kAddress };

// '+' makes every getopt_long stop at the first operand. Left to itself,
// glibc moves operands behind the options and the BSD one (macOS) does so
// unless POSIXLY_CORRECT is set; parseArguments takes each operand itself
// and calls again instead, so options after the word work the same
// everywhere. ':' makes a missing value its own return.
constexpr char kShortOptions[] = "+:p:t:ajbhV46";
// An option with a one-letter form returns that letter, so applyOption handles both spellings in
// one case. The others return values from 256 up, which no character can equal. The row of nulls
// ends the table both for getopt_long and for the search in optionError.
const option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, 't'},
    {"tries", required_argument, nullptr, kTries},
    {"all", no_argument, nullptr, 'a'},
    {"json", no_argument, nullptr, 'j'},
    {"address", no_argument, nullptr, kAddress},
    {"broadcast", no_argument, nullptr, 'b'},
    {"source-port", required_argument, nullptr, kSourcePort},
    {"interface", required_argument, nullptr, kInterface},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The message for an option that getopt_long refused (`c` is '?' or ':')
// in the argument `word`. getopt_long sets optopt to the option's value
// when it knew the option, and to 0 for a long one it did not (unknown, or
// a prefix of several).
std::string optionError(int c, std::string_view word) {
    if (word.starts_with("--")) {
        std::string_view name = word.substr(0, word.find('='));
        const option* o = kLongOptions;
        while (o->name != nullptr && (optopt == 0 || o->val != optopt)) ++o;
        if (o->name == nullptr) return "unknown or ambiguous option " + quotedWord(name);
        // By the option, not by `c`: the BSD getopt_long (mingw-w64's too)
        // returns ':' for a value given to an option that takes none.
        return "option --"s + o->name + (o->has_arg == no_argument ? " takes no value" : " needs a value");
    }
    std::string shown = "-"s + static_cast<char>(optopt);
    if (c == ':') return "option " + shown + " needs a value";
    return "unknown option " + quotedWord(optopt > 0 ? std::string_view(shown) : word);
}

std::string badValue(std::string_view what, std::string_view value, std::string_view hint) {
    return "bad "s.append(what).append(" ").append(quotedWord(value)).append(": ").append(hint);
}

// Takes one option into `parsed`; an error text, or empty.
std::string applyOption(Parsed& parsed, bool (&families)[2], int c, std::string_view value) {
    // A repeated option overwrites the earlier value, so the last one counts. A refused value
    // leaves the field as it was, except for the interface name, and the returned text ends the
    // loop in parseArguments.
    constexpr std::string_view kPortHint = "give a number from 1 to 65535";
    Options& o = parsed.options;
    switch (c) {
        case 'p':
            if (auto port = parsePort(value)) {
                o.port = *port;
                return "";
            }
            return badValue("port", value, kPortHint);
        case 't':
            if (auto timeout = parseTimeout(value)) {
                o.timeout = *timeout;
                return "";
            }
            return badValue("timeout", value,
                            "give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at most 3600 s");
        case kTries:
            if (auto tries = parseTries(value)) {
                o.tries = *tries;
                return "";
            }
            return badValue("number of tries", value, "give a number from 1 to 10");
        case kSourcePort:
            if (auto port = parsePort(value)) {
                o.sourcePort = *port;
                return "";
            }
            return badValue("source port", value, kPortHint);
        case kInterface:
            o.interface = value;
            // "--interface=" passes getopt_long with an empty value. It must be refused here,
            // because finish takes an empty name to mean that the option was not given.
            return value.empty() ? "empty interface name" : "";
        case 'a':
            o.all = true;
            return "";
        case 'j':
            o.json = true;
            return "";
        case kAddress:
            o.address = true;
            return "";
        case 'b':
            o.broadcast = true;
            return "";
        case '4':
        case '6':
            // Index 0 stands for -4 and index 1 for -6. They are only noted here, since what they
            // mean together is known once all arguments are read.
            families[c == '6'] = true;
            return "";
        case 'h':
            // Parsing goes on after this, so a bad option behind --help is still an error, and of
            // -h and -V the later one wins.
            parsed.action = Action::Help;
            return "";
        case 'V':
            parsed.action = Action::Version;
            return "";
        default:
            return "unknown option";
    }
}

// The checks that need the whole command line, and the operands.
std::string finish(Parsed& parsed, const std::vector<std::string>& operands) {
    Options& o = parsed.options;
    // Help and version need no word, so neither a missing operand nor a clash of options stops
    // them.
    if (parsed.action != Action::Ask) return "";
    if (o.address && o.all) return "--address prints the first reply only: it does not go with --all";
    if (o.address && o.json) return "--address and --json exclude each other";
    if (operands.empty()) return "missing the magic word";
    o.word = operands.front();
    // Breaks the build when the limit changes, because the message below spells out 1024.
    static_assert(kMaxWordSize == 1024, "the message names the size");
    if (o.word.size() > kMaxWordSize) {
        return "the magic word is longer than 1024 bytes, and a responder reads only the first 1024";
    }
    // Operand 0 is the word, so hosts start at 1. Their order on the command line is kept, and
    // main passes each host's place in it to resolveHost.
    for (std::size_t i = 1; i < operands.size(); ++i) {
        std::optional<HostPort> host = parseHostPort(operands[i]);
        if (!host) {
            return "bad host " + quotedWord(operands[i]) +
                   ": give a name or address, HOST:PORT or [IPv6]:PORT, with a port from 1 to 65535";
        }
        o.hosts.push_back(std::move(*host));
    }
    if (!o.interface.empty() && !o.hosts.empty()) return "--interface is for broadcasts: give it without HOST";
    if (o.broadcast && o.hosts.empty()) return "--broadcast marks each HOST as a broadcast address: give HOST";
    return "";
}

}  // namespace

std::optional<int> parseTries(std::string_view text) {
    auto v = readDecimal(text, 2);
    if (!v || *v < 1 || *v > static_cast<std::uint64_t>(kMaxTries)) return std::nullopt;
    return static_cast<int>(*v);
}

std::chrono::milliseconds tryOffset(int n, int tries, std::chrono::milliseconds timeout) {
    // Spreads the tries evenly: with 2 tries in 1000 ms, n = 0 gives 0 and n = 1 gives 500.
    // Multiplying first leaves one rounding at the end, and std::max avoids a division by zero.
    return timeout * n / std::max(tries, 1);
}

Parsed parseArguments(const std::vector<std::string>& args) {
    // With '+' getopt_long moves none of the words.
    GetoptArguments command("pelorin-ask", args);
    const std::vector<std::string>& words = command.words();
    int argc = command.argc();

    Parsed parsed;
    std::vector<std::string> operands;
    bool families[2] = {false, false};  // -4, -6
    resetGetopt();
    while (parsed.error.empty()) {
        int at = optind == 0 ? 1 : optind;  // 0 right after the glibc reset
        int c = ::getopt_long(argc, command.argv(), kShortOptions, kLongOptions, nullptr);
        if (c == '?' || c == ':') {
            parsed.error = optionError(c, words[static_cast<std::size_t>(at)]);
        } else if (c != -1) {
            parsed.error = applyOption(parsed, families, c, optarg != nullptr ? optarg : "");
        } else if (optind >= argc) {
            break;
        } else if (optind == at + 1 && words[static_cast<std::size_t>(at)] == "--") {
            operands.insert(operands.end(), words.begin() + optind, words.end());
            break;
        } else {
            operands.push_back(words[static_cast<std::size_t>(optind++)]);
        }
    }
    Options& o = parsed.options;
    o.family = families[0] && families[1] ? Family::Both
               : families[0]              ? Family::V4
               : families[1]              ? Family::V6
                                          : Family::Auto;
    if (parsed.error.empty()) parsed.error = finish(parsed, operands);
    return parsed;
}

}  // namespace ask
