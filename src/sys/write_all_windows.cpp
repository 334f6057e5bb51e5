// The write loop on Windows: the C runtime's _write, on a descriptor in
// binary mode, so that a line ends in "\n" as elsewhere (text mode would
// make it "\r\n").

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "sys/write_all.h"

int writeAll(int fd, std::string_view bytes) {
    _setmode(fd, _O_BINARY);
    while (!bytes.empty()) {
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        int n = ::_write(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}
