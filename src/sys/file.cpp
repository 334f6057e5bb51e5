// Reading the configuration file: open, check and size it, then read no
// more than that size, so a file that grows while it is read cannot take
// all memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/text.h"
#include "sys/sys.h"

namespace {

Failure systemFailure(const char* operation, const char* name, int err) {
    return Failure{std::string(operation) + " " + name + ": " + std::strerror(err)};
}

}  // namespace

Result<std::string> readUpToSize(const char* name, std::uint64_t sizeAtOpen, const ChunkSource& source) {
    // A file that shrank meanwhile gives what it had left.
    auto size = static_cast<std::size_t>(sizeAtOpen);
    BoundedRead read = readBounded(size, size, source);
    if (read.outcome == BoundedRead::Outcome::Failed) return systemFailure("read", name, read.error);
    if (read.outcome == BoundedRead::Outcome::Overflow) {
        LineBuffer<24> text;
        text << static_cast<long long>(sizeAtOpen);
        return Failure{std::string("read ") + name + ": changed while it was read (more than the " +
                       std::string(text.view()) + " bytes it had when opened)"};
    }
    return Result<std::string>(std::move(read.bytes));
}

Result<std::string> readWholeFile(const char* name) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; the
    // mode is checked on the open file before anything is read.
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return systemFailure("open", name, errno);

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        return systemFailure("stat", name, err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return systemFailure("read", name, EISDIR);
        return Failure{std::string("open ") + name + ": not a regular file"};
    }

    // Closed also when the buffer for a huge file cannot be had.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A size of 0 is taken as it stands: a file that reports 0 and still has
    // bytes is either growing or made up by the kernel as it is read (/proc),
    // and neither is a configuration to start from.
    return readUpToSize(name, static_cast<std::uint64_t>(info.st_size), [fd](char* into, std::size_t capacity) {
        ssize_t n = ::read(fd, into, capacity);
        return n < 0 ? FileChunk{0, errno} : FileChunk{static_cast<std::size_t>(n), 0};
    });
}
