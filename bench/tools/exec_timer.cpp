// exec_timer: how long a command takes from its start to its exit, run N
// times in a row (posix_spawn, standard output to /dev/null): for a client
// program, the time to its first answer as a user or script sees it.
//
//   exec_timer [--count N] -- COMMAND [ARG...]
//
// Prints one line: runs= ok= p50_us= p90_us= p99_us= (ok: exit status 0;
// the times of those runs)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// The run under way, ended with this program when it is told to end, so
// that no run outlives the measurement.
volatile sig_atomic_t child = 0;

extern "C" void endChild(int signal) {
    if (child > 0) ::kill(static_cast<pid_t>(child), SIGTERM);
    ::_exit(128 + signal);
}

std::int64_t nowMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

long long percentile(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 100;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            runs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            i = argc;
        }
    }
    if (i >= argc || runs < 1) {
        std::fprintf(stderr, "usage: exec_timer [--count N] -- COMMAND [ARG...]\n");
        return 2;
    }
    struct sigaction end {};
    end.sa_handler = endChild;
    ::sigaction(SIGTERM, &end, nullptr);
    ::sigaction(SIGINT, &end, nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::int64_t> took;
    for (long n = 0; n < runs; ++n) {
        pid_t pid = 0;
        std::int64_t start = nowMicros();
        if (posix_spawn(&pid, argv[i], &actions, nullptr, argv + i, environ) != 0) {
            std::perror("exec_timer: posix_spawn");
            return 1;
        }
        child = pid;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        child = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) took.push_back(nowMicros() - start);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::printf("runs=%ld ok=%zu p50_us=%lld p90_us=%lld p99_us=%lld\n", runs, took.size(), percentile(took, 0.5),
                percentile(took, 0.9), percentile(took, 0.99));
    return 0;
}
