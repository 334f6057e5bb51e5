#pragma once
// A value or the text of what went wrong. Failures travel as values; the
// caller decides whether one is fatal, logged, or a reason to fall back.
//
// Both sides are spelled out at the return: `return Result<T>(value);` or
// `return Failure{"what failed"};`. Neither converts from a bare value, so
// a Result<std::string> cannot take an error text for a success by mistake.

#include <optional>
#include <string>
#include <utility>

/// The error side of a Result: a description that names the operation and
/// the reason.
struct Failure {
    std::string text;
};

template <class T>
class Result {
public:
    explicit Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.text)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};
