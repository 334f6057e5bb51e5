/*
 * Loads config.yaml in two steps, reading all its bytes and then decoding them. readWholeFile
 * hands failures back as text, while loadConfig ends the program on them.
 */
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output.h"
#include "yaml_config.h"

namespace {

std::string describe(const char* operation, const char* name, int err) {
    return std::string(operation) + " " + name + ": " + std::strerror(err);
}

}  // namespace

Result<std::string> readWholeFile(const char* name) {
    int fd;
    // A signal can interrupt the open before it succeeds, so that case is tried again.
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Result<std::string>::failure(describe("open", name, errno));

    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close, which may overwrite errno and so falsify the reason
            // reported.
            int err = errno;
            ::close(fd);
            return Result<std::string>::failure(describe("read", name, err));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Config loadConfig() {
    Result<std::string> bytes = readWholeFile("config.yaml");
    if (!bytes) {
        fatal(std::string("❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ") + bytes.error());
    }
    // Reached only with bytes in hand, because fatal does not return; the same holds for the move
    // out of `config` below.
    Result<Config> config = decodeConfig(*bytes);
    if (!config) {
        fatal(std::string("❌ 解析 config.yaml 失败，请检查文件格式: ") + config.error());
    }
    return std::move(*config);
}
