#pragma once
// A value or what went wrong. Failures travel as values; the caller
// decides whether one is fatal, logged, or a reason to fall back.
//
// Both sides are spelled out at the return: `return Result<T>(value);` or
// `return Failure{"what failed"};`. Neither converts from a bare value, so
// a Result<std::string> cannot take an error text for a success by mistake.
//
// What went wrong is a text by default. Where composing a text would
// allocate on the request path, the failure is a plain value instead
// (SystemResult<std::size_t>), and the caller words it.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

/// The error side of a Result: a description that names the operation and
/// the reason.
struct Failure {
    std::string text;
};

/// The error side of a Result from a system call: the call's errno, taken
/// at once, before another call can change it.
struct SystemError {
    int code = 0;
};

template <class T, class E = Failure>
class Result {
public:
    explicit Result(T value) : value_(std::move(value)) {}
    Result(E failure) : error_(std::move(failure)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    /// A Failure's text, or the failure value itself.
    const auto& error() const {
        if constexpr (std::is_same_v<E, Failure>) {
            return error_.text;
        } else {
            return error_;
        }
    }

private:
    std::optional<T> value_;
    E error_;
};

/// A value, or the errno of the system call that failed.
template <class T>
using SystemResult = Result<T, SystemError>;
