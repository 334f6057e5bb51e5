#pragma once
// Console lines (standard output) and log lines (standard error). Every line
// is handed to the system with a single write(2) the moment it is formed, so
// nothing waits in a buffer when output goes to a pipe or a file.

#include <cstddef>
#include <ctime>
#include <string_view>

/// Writes one console line as it stands (the caller supplies the line feed).
void writeConsole(std::string_view line);

/// Writes one log line: local "YYYY/MM/DD HH:MM:SS " + message, with a line
/// feed added unless the message already ends with one.
void writeLog(std::string_view message);

/// Writes a log line, then ends the process at once with exit status 1.
[[noreturn]] void fatal(std::string_view message);

/// The 20-byte timestamp prefix of a log line for the given local time.
/// `out` must hold at least 21 bytes; returns the length written (20).
std::size_t formatLogStamp(const std::tm& local, char* out);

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
    LineBuffer& operator<<(long long v);
    std::string_view view() const { return {data_, len_}; }
    void clear() { len_ = 0; }

private:
    char data_[N];
    std::size_t len_ = 0;
};

/// Decimal text of a signed 64-bit integer into `out` (at least 21 bytes).
std::size_t formatInt(long long v, char* out);

template <std::size_t N>
LineBuffer<N>& LineBuffer<N>::operator<<(long long v) {
    char digits[24];
    return *this << std::string_view(digits, formatInt(v, digits));
}
