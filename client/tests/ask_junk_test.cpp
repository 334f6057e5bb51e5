/*
 * Checks that junk datagrams cannot flood the output: noteJunk returns true when a source deserves
 * a line of its own and otherwise adds to a count in the log, which junkSummary turns into one
 * closing sentence.
 */
#include <gtest/gtest.h>

#include <string>

#include "junk.h"

namespace {

using ask::JunkLog;
using ask::SourceKey;

SourceKey source(unsigned char last, std::uint16_t port = 9999) {
    SourceKey key;
    key.family = 2;
    key.address = {127, 0, 0, last};
    key.port = port;
    return key;
}

// 100,000 datagrams from 20 sources: one line for each of the first ten
// sources, and every other datagram in the count.
TEST(JunkLog, FirstTenSourcesThenACount) {
    JunkLog log;
    int lines = 0;
    // The last address byte runs from 0 to 19, so the first ten datagrams take up the ten lines
    // and the other 100000 - 10 = 99990 are counted.
    for (int i = 0; i < 100000; ++i) lines += ask::noteJunk(log, source(static_cast<unsigned char>(i % 20))) ? 1 : 0;
    EXPECT_EQ(lines, 10);
    EXPECT_EQ(log.unshown, 99990u);
    EXPECT_EQ(ask::junkSummary(log), "ignored 99990 more datagrams that were no usable pelorin reply");
}

// The port is part of a source's identity, and an empty summary means that nothing went uncounted.
TEST(JunkLog, SameSourceOnceAndPortsApart) {
    struct Case {
        std::vector<SourceKey> sources;
        std::vector<bool> lines;
        std::string summary;
    } cases[] = {
        {{}, {}, ""},
        {{source(1)}, {true}, ""},
        {{source(1), source(1)}, {true, false}, "ignored 1 more datagram that was no usable pelorin reply"},
        {{source(1), source(1, 7), source(2)}, {true, true, true}, ""},
    };
    for (const Case& c : cases) {
        JunkLog log;
        std::vector<bool> lines;
        for (const SourceKey& s : c.sources) lines.push_back(ask::noteJunk(log, s));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(ask::junkSummary(log), c.summary);
    }
}

}  // namespace
