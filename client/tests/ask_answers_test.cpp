/*
 * Checks how the answers of one round are sorted out. Each sequence of answers goes one by one
 * through admit, which gives a verdict and updates the filter, and releaseHeld then yields
 * whatever was held and not replaced. The filter carries the state between answers, so their order
 * matters and each sequence starts with a fresh filter. When both families are asked, an IPv6
 * answer that repeats nothing is held to the end, since an IPv4 answer may still take its place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers.h"

namespace {

using ask::Answer;

// An answer announcing `address`:`port`, over IPv4 or IPv6, through `origin`.
Answer v4(const char* address, std::uint16_t port, unsigned origin) {
    return Answer{{address, port}, {"198.18.1.1", 9999}, false, origin, ask::Placement::OnSubnet};
}
// The announced address is IPv4 text here too. Only the sender's link-local address and the flag
// differ from v4, so a row can let both helpers announce the same address.
Answer v6(const char* address, std::uint16_t port, unsigned origin) {
    return Answer{{address, port}, {"fe80::1%e1", 9999}, true, origin, ask::Placement::OnSubnet};
}

// Each answer's verdict as a letter (S show, H hold, D drop), then what
// the end of the round released: "SH|198.18.1.1:80".
std::string run(bool bothFamilies, bool all, const std::vector<Answer>& answers) {
    ask::AnswerFilter filter;
    filter.bothFamilies = bothFamilies;
    filter.all = all;
    std::string out;
    for (const Answer& a : answers) {
        ask::Verdict v = ask::admit(filter, a);
        out += v == ask::Verdict::Show ? 'S' : v == ask::Verdict::Hold ? 'H' : 'D';
    }
    out += "|";
    // Has to come after the loop, because an IPv4 answer admitted last can still cancel a held
    // one. A blank follows each entry, which is why the expected strings end in one.
    for (const Answer& a : ask::releaseHeld(filter)) out += a.reply.address + ":" + std::to_string(a.reply.port) + " ";
    return out;
}

TEST(AnswerFilter, Sequences) {
    struct Case {
        const char* what;
        bool both, all;
        std::vector<Answer> answers;
        const char* outcome;
    } cases[] = {
        {"one family: each address once",
         false,
         true,
         {v4("198.18.1.1", 80, 2), v4("198.18.1.1", 80, 2), v4("198.18.2.1", 80, 3)},
         "SDS|"},
        {"one family, IPv6 only: shown at once", false, false, {v6("192.168.77.1", 80, 2)}, "S|"},
        {"both: the two-network responder's IPv6 answer gives way to its IPv4 one",
         true,
         true,
         {v6("192.168.77.1", 80, 2), v4("198.18.1.1", 80, 2)},
         "HS|"},
        {"both: also when the IPv4 answer came first",
         true,
         true,
         {v4("198.18.1.1", 80, 2), v6("192.168.77.1", 80, 2)},
         "SH|"},
        {"both: an IPv6 answer through another link is another responder",
         true,
         true,
         {v6("192.168.77.1", 80, 3), v4("198.18.1.1", 80, 2)},
         "HS|192.168.77.1:80 "},
        {"both: another service port is another responder",
         true,
         true,
         {v6("192.168.77.1", 80, 2), v4("198.18.1.1", 22, 2)},
         "HS|192.168.77.1:80 "},
        {"both: an unknown origin matches nothing",
         true,
         true,
         {v6("192.168.77.1", 80, 0), v4("198.18.1.1", 80, 0)},
         "HS|192.168.77.1:80 "},
        {"both: the same address over IPv6 is dropped at once",
         true,
         true,
         {v4("198.18.1.1", 80, 2), v6("198.18.1.1", 80, 2)},
         "SD|"},
        {"both: an IPv6 copy of a held answer",
         true,
         true,
         {v6("192.168.77.1", 80, 3), v6("192.168.77.1", 80, 3)},
         "HD|192.168.77.1:80 "},
        {"both: a held address that an IPv4 answer shows later",
         true,
         true,
         {v6("198.18.1.1", 80, 3), v4("198.18.1.1", 80, 2)},
         "HS|"},
        {"both, IPv6 answers only: all shown at the end in order",
         true,
         true,
         {v6("192.168.77.1", 80, 2), v6("10.0.0.5", 80, 3)},
         "HH|192.168.77.1:80 10.0.0.5:80 "},
        {"both, first reply only: any IPv4 answer wins",
         true,
         false,
         {v6("192.168.77.1", 80, 3), v4("198.18.1.1", 80, 2)},
         "HS|"},
        {"both, first reply only: else the first IPv6 answer",
         true,
         false,
         {v6("192.168.77.1", 80, 3), v6("10.0.0.5", 80, 2)},
         "HH|192.168.77.1:80 "},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.both, c.all, c.answers), c.outcome) << c.what;
}

// A held answer counts as an answer but not as a shown one, so a caller must pick the question it
// means while the round is still running.
TEST(AnswerFilter, AnyAnswerCountsHeldOnes) {
    ask::AnswerFilter filter;
    filter.bothFamilies = true;
    EXPECT_FALSE(ask::anyAnswer(filter));
    ask::admit(filter, v6("192.168.77.1", 80, 2));
    EXPECT_TRUE(ask::anyAnswer(filter));
    EXPECT_FALSE(ask::anyShown(filter));
}

}  // namespace
