#include "core/line_budget.h"

namespace {

constexpr std::int64_t kTokenUnits = 1000;

}  // namespace

// Room for at least a summary and its line, or nothing would pass again.
LineBudget::LineBudget(int burst, int perSecond)
    : capacity_(std::int64_t{burst < 2 ? 2 : burst} * kTokenUnits),
      perSecond_(perSecond < 0 ? 0 : perSecond),
      credit_(capacity_) {}

LineVerdict LineBudget::admit(std::int64_t nowMillis) {
    if (!started_) {
        started_ = true;
        lastRefill_ = nowMillis;
    }
    if (nowMillis > lastRefill_) {
        // Capped before multiplying, so a long quiet time cannot overflow.
        std::int64_t elapsed = nowMillis - lastRefill_;
        if (elapsed > capacity_) elapsed = capacity_;
        credit_ += elapsed * perSecond_;
        if (credit_ > capacity_) credit_ = capacity_;
        lastRefill_ = nowMillis;
    }

    std::int64_t cost = held_.count == 0 ? kTokenUnits : 2 * kTokenUnits;
    if (credit_ < cost) {
        if (held_.count == 0) firstHeld_ = nowMillis;
        ++held_.count;
        held_.spanMillis = (nowMillis > firstHeld_ ? nowMillis : firstHeld_) - firstHeld_;
        return {};
    }
    credit_ -= cost;
    LineVerdict verdict{true, held_};
    held_ = HeldBack{};
    return verdict;
}
