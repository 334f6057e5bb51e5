// Reading a file no further than its size at open, with the reads played by
// a scripted source instead of a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/chunked_source.h"
#include "sys/sys.h"

namespace {

using testsupport::Chunk;
using testsupport::ChunkedSource;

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
        // At most `perCall` bytes a read; then, when `endless`, a 'y' on
        // every read for ever (`yes >> config.yaml`), else the end.
        ChunkedSource file({c.content}, c.perCall, c.endless);
        Result<std::string> got = readUpToSize("config.yaml", c.sizeAtOpen, file.source());
        if (c.fault) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.want);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.want);
        }
        // Nothing beyond one byte past the size is ever asked for, so
        // memory stays at the size the file had.
        EXPECT_LE(file.given(), c.sizeAtOpen + 1);
        EXPECT_LE(file.reads(), static_cast<int>(c.sizeAtOpen) + 2);
    }
}

TEST(ReadUpToSize, InterruptedReadsAreRepeatedAndErrorsNamed) {
    const Chunk interruptedRead = Chunk::failure(EINTR);
    auto run = [](std::vector<Chunk> chunks, std::uint64_t size) {
        ChunkedSource file(std::move(chunks));
        return readUpToSize("config.yaml", size, file.source());
    };
    Result<std::string> interrupted = run({interruptedRead, "ab", interruptedRead, "c"}, 3);
    ASSERT_TRUE(interrupted) << interrupted.error();
    EXPECT_EQ(*interrupted, "abc");

    Result<std::string> failed = run({"ab", Chunk::failure(EIO)}, 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string("read config.yaml: ") + std::strerror(EIO));
}

}  // namespace
