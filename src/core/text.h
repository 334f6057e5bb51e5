#pragma once
// Small text types for composing output without the heap.

#include <cstddef>
#include <string_view>

/// Decimal text of a signed 64-bit integer into `out` (at least 21 bytes).
std::size_t formatInt(long long v, char* out);

/// A fixed-capacity text buffer for composing one output line without
/// allocating. Text past the capacity is dropped.
template <std::size_t N>
class LineBuffer {
public:
    LineBuffer& operator<<(std::string_view s) {
        std::size_t n = s.size() < N - len_ ? s.size() : N - len_;
        for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = s[i];
        len_ += n;
        return *this;
    }
    LineBuffer& operator<<(long long v) {
        char digits[24];
        return *this << std::string_view(digits, formatInt(v, digits));
    }
    std::string_view view() const { return {data_, len_}; }
    void clear() { len_ = 0; }

private:
    char data_[N];
    std::size_t len_ = 0;
};
