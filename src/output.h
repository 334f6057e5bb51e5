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
