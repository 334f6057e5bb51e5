#pragma once
// A scripted byte source for the readers that take their reads from a
// function (core/bounded_read.h): given chunks of bytes, failures and
// interrupted reads in order, so a test sets out the reads a file or a
// stream would give.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/bounded_read.h"

namespace testsupport {

/// One step of a script: bytes, or a read that fails with `error`.
struct Chunk {
    Chunk(const char* bytes_) : bytes(bytes_) {}
    Chunk(std::string bytes_) : bytes(std::move(bytes_)) {}
    static Chunk failure(int error) {
        Chunk c("");
        c.error = error;
        return c;
    }

    std::string bytes;
    int error = 0;
};

/// Hands out its chunks in order: each chunk's bytes over as many reads as
/// the capacity asked for and `perRead` take, each failure as one read. Then
/// the end (a read of no bytes), or, when `endless`, 'y' for every byte
/// asked, for ever, as `yes` gives. Counts the reads and the bytes handed out.
class ChunkedSource {
public:
    explicit ChunkedSource(std::vector<Chunk> chunks, std::size_t perRead = SIZE_MAX, bool endless = false)
        : chunks_(std::move(chunks)), perRead_(perRead), endless_(endless) {
        // An empty chunk would read as the end.
        chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(),
                                     [](const Chunk& c) { return c.error == 0 && c.bytes.empty(); }),
                      chunks_.end());
    }

    ByteChunk read(char* into, std::size_t capacity) {
        ++reads_;
        std::size_t n = std::min(capacity, perRead_);
        if (next_ < chunks_.size()) {
            const Chunk& chunk = chunks_[next_];
            if (chunk.error != 0) {
                ++next_;
                return ByteChunk{0, chunk.error};
            }
            n = std::min(n, chunk.bytes.size() - at_);
            std::memcpy(into, chunk.bytes.data() + at_, n);
            at_ += n;
            if (at_ == chunk.bytes.size()) {
                ++next_;
                at_ = 0;
            }
        } else if (endless_) {
            std::memset(into, 'y', n);
        } else {
            n = 0;
        }
        given_ += n;
        return ByteChunk{n, 0};
    }

    /// This object's reads as a source; it must outlive the source.
    ByteSource source() {
        return [this](char* into, std::size_t capacity) { return read(into, capacity); };
    }

    int reads() const { return reads_; }
    std::size_t given() const { return given_; }

private:
    std::vector<Chunk> chunks_;
    std::size_t perRead_;
    bool endless_;
    std::size_t next_ = 0;  // the chunk the next read takes from
    std::size_t at_ = 0;    // how much of it is handed out
    int reads_ = 0;
    std::size_t given_ = 0;
};

}  // namespace testsupport
