#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// One write(2) per line. A short write on a pipe is finished off rather
// than lost; an error drops the rest of the line, as the line is not
// worth more than that.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::size_t formatInt(long long v, char* out) {
    char tmp[24];
    std::size_t len = 0;
    // Work in unsigned space so the most negative value needs no special case.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
        tmp[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    std::size_t n = 0;
    if (v < 0) out[n++] = '-';
    while (len > 0) out[n++] = tmp[--len];
    return n;
}

std::size_t formatLogStamp(const std::tm& t, char* out) {
    return std::strftime(out, 21, "%Y/%m/%d %H:%M:%S ", &t);
}

void writeConsole(std::string_view line) { writeAll(STDOUT_FILENO, line); }

void writeLog(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::size_t stampLen = formatLogStamp(local, stamp);
    bool needsNewline = message.empty() || message.back() != '\n';

    // The usual line fits on the stack; a long fault report takes the heap.
    LineBuffer<4096> small;
    std::size_t total = stampLen + message.size() + (needsNewline ? 1 : 0);
    if (total <= 4096) {
        small << std::string_view(stamp, stampLen) << message;
        if (needsNewline) small << "\n";
        writeAll(STDERR_FILENO, small.view());
        return;
    }
    std::string line;
    line.reserve(total);
    line.append(stamp, stampLen).append(message);
    if (needsNewline) line.push_back('\n');
    writeAll(STDERR_FILENO, line);
}

void fatal(std::string_view message) {
    writeLog(message);
    std::_Exit(1);
}
