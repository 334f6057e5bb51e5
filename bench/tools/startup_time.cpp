// startup_time: milliseconds from exec of a program in a directory until its
// standard output shows a given line (the end of its start-up report).
// Prints the median, minimum and maximum of several runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One run: the time until `line` has been read whole, or a negative value.
double timeOne(const std::string& binary, const std::string& dir, const std::string& line) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    double start = nowMs();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    double took = -1;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        char buf[65536];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.find(line) != std::string::npos) {
            took = nowMs() - start;
            break;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: startup_time BINARY DIR RUNS LAST-LINE\n");
        return 2;
    }
    std::string line = std::string(argv[4]) + "\n";
    std::vector<double> ms;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
        double t = timeOne(argv[1], argv[2], line);
        if (t < 0) {
            std::fprintf(stderr, "startup_time: run %d did not complete its report\n", i + 1);
            return 1;
        }
        ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("runs=%zu median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", ms.size(), ms[ms.size() / 2], ms.front(),
                ms.back());
    return 0;
}
