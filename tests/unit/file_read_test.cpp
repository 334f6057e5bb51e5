// Reading a file no further than its size at open, with the reads played by
// a scripted source instead of a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sys/sys.h"

namespace {

// Gives `content` at most `perCall` bytes a call, then, when `endless`, a
// 'y' on every call for ever (`yes >> config.yaml`), else its end. Counts
// what it handed out.
struct ScriptedFile {
    std::string content;
    std::size_t perCall = 65536;
    bool endless = false;
    std::size_t at = 0;
    std::size_t given = 0;
    int calls = 0;

    FileChunk read(char* into, std::size_t capacity) {
        ++calls;
        std::size_t n = std::min(capacity, perCall);
        std::size_t left = content.size() - at;
        if (left > 0) {
            n = std::min(n, left);
            std::memcpy(into, content.data() + at, n);
            at += n;
        } else if (endless) {
            std::memset(into, 'y', n);
        } else {
            n = 0;
        }
        given += n;
        return FileChunk{n, 0};
    }
};

TEST(ReadUpToSize, NeverPastTheSizeAtOpen) {
    const std::string grew = "read config.yaml: changed while it was read (more than the ";
    struct Case {
        const char* what;
        std::uint64_t sizeAtOpen;
        std::string content;
        std::size_t perCall;
        bool endless;
        std::string want;  // the bytes, or the fault when `fault`
        bool fault;
    } cases[] = {
        {"exact size in one read", 20, "server_port: 9999\nx\n", 65536, false, "server_port: 9999\nx\n", false},
        {"exact size a byte at a time", 5, "ab\ncd", 1, false, "ab\ncd", false},
        {"empty file", 0, "", 65536, false, "", false},
        {"shrank: what is left", 10, "abcd", 3, false, "abcd", false},
        {"shrank to nothing", 10, "", 65536, false, "", false},
        {"grew by one byte", 4, "abcde", 65536, false, grew + "4 bytes it had when opened)", true},
        {"grew by more", 4, "abcd" + std::string(100000, 'z'), 65536, false, grew + "4 bytes it had when opened)",
         true},
        {"keeps growing", 3, "a: ", 2, true, grew + "3 bytes it had when opened)", true},
        {"keeps growing from a size of 0", 0, "", 65536, true, grew + "0 bytes it had when opened)", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFile file{c.content, c.perCall, c.endless};
        Result<std::string> got = readUpToSize("config.yaml", c.sizeAtOpen,
                                               [&file](char* into, std::size_t n) { return file.read(into, n); });
        if (c.fault) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.want);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.want);
        }
        // Nothing beyond one byte past the size is ever asked for, so
        // memory stays at the size the file had.
        EXPECT_LE(file.given, c.sizeAtOpen + 1);
        EXPECT_LE(file.calls, static_cast<int>(c.sizeAtOpen) + 2);
    }
}

TEST(ReadUpToSize, InterruptedReadsAreRepeatedAndErrorsNamed) {
    struct Step {
        int error;
        const char* bytes;
    };
    auto run = [](std::vector<Step> steps, std::uint64_t size) {
        std::size_t next = 0;
        return readUpToSize("config.yaml", size, [&](char* into, std::size_t capacity) {
            if (next == steps.size()) return FileChunk{0, 0};
            Step s = steps[next++];
            if (s.error != 0) return FileChunk{0, s.error};
            std::size_t n = std::min(capacity, std::strlen(s.bytes));
            std::memcpy(into, s.bytes, n);
            return FileChunk{n, 0};
        });
    };
    Result<std::string> interrupted = run({{EINTR, ""}, {0, "ab"}, {EINTR, ""}, {0, "c"}}, 3);
    ASSERT_TRUE(interrupted) << interrupted.error();
    EXPECT_EQ(*interrupted, "abc");

    Result<std::string> failed = run({{0, "ab"}, {EIO, ""}}, 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string("read config.yaml: ") + std::strerror(EIO));
}

}  // namespace
