#include "output.h"

#include <unistd.h>

#include <string>

#include "core/text.h"
#include "sys/sys.h"
#include "sys/write_all.h"

std::size_t formatLogStamp(const std::tm& t, char* out) { return std::strftime(out, 21, "%Y/%m/%d %H:%M:%S ", &t); }

// A console or log line that cannot be written has nowhere else to go.
void writeConsole(std::string_view line) { writeAll(STDOUT_FILENO, line); }

void writeLog(std::string_view message) {
    std::tm local = localTimeNow();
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
    exitNow(1);
}
