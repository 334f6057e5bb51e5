#pragma once
// A rate budget for one kind of log line, so a flood of requests cannot
// fill the disk under a log file: lines pass at a human rate, the rest are
// counted and summed up in one line before the next that passes.

#include <cstdint>

/// Default budget of each kind of request log line: a burst of 100 lines,
/// then 10 a second, summary lines included.
constexpr int kLogLineBurst = 100;
constexpr int kLogLinesPerSecond = 10;

/// Lines held back since the last line written: how many, and the
/// milliseconds from the first of them to the last.
struct HeldBack {
    long long count = 0;
    std::int64_t spanMillis = 0;
};

/// What to do with one line: write it (after a summary of `heldBack` when
/// its count is not 0), or only count it.
struct LineVerdict {
    bool write = false;
    HeldBack heldBack;
};

/// A token bucket on a millisecond clock that the caller reads, so it can be
/// driven with any times. It starts full. A line costs one token; a line
/// that follows held-back ones costs two, as its summary line is written
/// too, so `burst` + `perSecond` * seconds bounds every line written.
class LineBudget {
public:
    LineBudget(int burst, int perSecond);

    /// The verdict for a line at `nowMillis`, a clock that never goes back
    /// (an earlier time counts as no time passed).
    LineVerdict admit(std::int64_t nowMillis);

private:
    // Tokens in thousandths, so the refill of each millisecond is a whole
    // number.
    std::int64_t capacity_;
    std::int64_t perSecond_;
    std::int64_t credit_;
    std::int64_t lastRefill_ = 0;
    bool started_ = false;
    HeldBack held_;
    std::int64_t firstHeld_ = 0;
};
