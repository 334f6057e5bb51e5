// The rate budget of log lines, driven with canned millisecond times.

#include "core/line_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct Step {
    std::int64_t now;
    bool write;
    long long heldCount = 0;  // of the summary before a written line
    std::int64_t heldSpan = 0;
};

void runSteps(LineBudget& budget, const Step* steps, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Step& s = steps[i];
        LineVerdict v = budget.admit(s.now);
        EXPECT_EQ(v.write, s.write) << "step " << i << " at " << s.now;
        EXPECT_EQ(v.heldBack.count, s.heldCount) << "step " << i << " at " << s.now;
        EXPECT_EQ(v.heldBack.spanMillis, s.heldSpan) << "step " << i << " at " << s.now;
    }
}

TEST(LineBudget, BurstThenHeldBackThenSummedUpBeforeTheNextLine) {
    // A burst of 3, then one token a second; a line after held-back ones
    // needs two (its summary and itself).
    const Step steps[] = {
        {5000, true},          {5000, true}, {5000, true},  // the burst
        {5000, false},                                      // held back: the first
        {5400, false},                                      // 0.4 tokens
        {6000, false},                                      // 1 token: not enough with a summary to write
        {6999, false},                                      // 1.999 tokens
        {7000, true, 4, 1999},                              // 2 tokens: summary of the four (5000..6999), then the line
        {7000, false},                                      // empty again
        {9000, true, 1, 0},                                 // one held back, a span of 0
        {9500, false},                                      // 0 + 0.5 tokens
        {60000, true, 1, 0},                                // long after: full again, less the two
        {60000, true},                                      // nothing held since: one token
        {60000, false},
    };
    LineBudget budget(3, 1);
    runSteps(budget, steps, std::size(steps));
}

TEST(LineBudget, ClockThatGoesBackCountsAsNoTimePassed) {
    const Step steps[] = {
        {1000, true},       {1000, true},
        {1000, false},      {400, false},  // earlier than the last refill: no refill, no negative span
        {999, false},                      // still before it
        {3000, true, 3, 0},                // two tokens by then; the span never goes below 0
    };
    LineBudget budget(2, 1);
    runSteps(budget, steps, std::size(steps));
}

TEST(LineBudget, BurstBelowTwoStillLetsASummaryAndItsLineThrough) {
    // Taken as a burst of two.
    const Step steps[] = {
        {0, true}, {0, true}, {0, false}, {1000, false}, {2000, true, 2, 1000}, {2000, false},
    };
    LineBudget budget(1, 1);
    runSteps(budget, steps, std::size(steps));
}

TEST(LineBudget, NoRefillWithoutARate) {
    LineBudget budget(2, 0);
    EXPECT_TRUE(budget.admit(0).write);
    EXPECT_TRUE(budget.admit(0).write);
    EXPECT_FALSE(budget.admit(1000).write);
    EXPECT_FALSE(budget.admit(std::int64_t{1} << 40).write);
}

TEST(LineBudget, LongQuietTimeRefillsOnlyUpToTheBurst) {
    LineBudget budget(kLogLineBurst, kLogLinesPerSecond);
    const std::int64_t later[] = {0, 86'400'000, std::numeric_limits<std::int64_t>::max() / 2,
                                  std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t now : later) {
        int written = 0;
        for (int i = 0; i < 3 * kLogLineBurst; ++i) written += budget.admit(now).write ? 1 : 0;
        // At most the burst, and at most one summary and its line more.
        EXPECT_GE(written, kLogLineBurst - 2) << "at " << now;
        EXPECT_LE(written, kLogLineBurst) << "at " << now;
    }
}

// Lines at the budget's own rate, after its burst is spent, all pass.
TEST(LineBudget, HumanRatePassesEveryLine) {
    LineBudget budget(kLogLineBurst, kLogLinesPerSecond);
    for (int i = 0; i < kLogLineBurst; ++i) ASSERT_TRUE(budget.admit(0).write);
    for (std::int64_t now = 100; now <= 600'000; now += 1000 / kLogLinesPerSecond) {
        LineVerdict v = budget.admit(now);
        ASSERT_TRUE(v.write) << "at " << now;
        ASSERT_EQ(v.heldBack.count, 0) << "at " << now;
    }
}

// Under a flood of a line every millisecond, the lines written, summaries
// included, stay within the burst plus the rate for the time, and every
// line is either written or counted in exactly one summary.
TEST(LineBudget, FloodIsBoundedAndEveryLineAccountedFor) {
    struct Flood {
        int burst, perSecond;
        std::int64_t seconds;
        int linesPerMillisecond;
    } floods[] = {{kLogLineBurst, kLogLinesPerSecond, 60, 1},
                  {kLogLineBurst, kLogLinesPerSecond, 5, 339},
                  {3, 1, 30, 2},
                  {2, 1000, 2, 5}};
    for (const Flood& f : floods) {
        SCOPED_TRACE(testing::Message() << f.burst << " burst, " << f.perSecond << "/s, " << f.seconds << " s");
        LineBudget budget(f.burst, f.perSecond);
        long long lines = 0, summaries = 0, written = 0, summed = 0;
        for (std::int64_t now = 0; now < f.seconds * 1000; ++now) {
            for (int i = 0; i < f.linesPerMillisecond; ++i, ++lines) {
                LineVerdict v = budget.admit(now);
                if (!v.write) continue;
                ++written;
                if (v.heldBack.count == 0) continue;
                ++summaries;
                summed += v.heldBack.count;
                EXPECT_LE(v.heldBack.spanMillis, now);
            }
        }
        long long last = 0;  // what the flood's end leaves held back
        LineVerdict after = budget.admit(f.seconds * 1000 + 86'400'000);
        ASSERT_TRUE(after.write);
        last = after.heldBack.count;
        EXPECT_LE(written + summaries, f.burst + f.perSecond * f.seconds + 1);
        // Less than two tokens can be left over: too few for a summary and its line.
        EXPECT_GE(written + summaries, f.burst + f.perSecond * f.seconds - 2);
        EXPECT_EQ(written + summed + last, lines);
    }
}

}  // namespace
