#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Call this straight after the failed call, before anything else can change errno.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            lines.push_back(s.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return lines;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/pelorin-e2e-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd, bool closeStdout,
                 StdoutPipe stdoutPipe) {
    int outPipe[2], errPipe[2];
    packets_ = stdoutPipe == StdoutPipe::Packets;
    // O_CLOEXEC drops the original descriptors at exec, while the dup2 copies on stdout and stderr
    // lack the flag and stay open. Without it, children started later could inherit a pipe end and
    // hold back end of file.
    int outFlags = O_CLOEXEC | (packets_ ? O_DIRECT : 0);
    if (::pipe2(outPipe, outFlags) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent. 126 means the directory could not be entered, 127 that exec failed.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends had to be closed above: end of file comes only when no process holds
    // one.
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (closeStdout) {
        ::close(out_);
        out_ = -1;
    }
}

Process::~Process() {
    kill();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

// Does one poll and at most one read per open stream, and returns as soon as either has something.
// Callers that need more must loop; a timeout or an interrupted poll changes nothing.
void Process::pump(Millis timeout) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (n == 0) return;
    if (::poll(fds, n, static_cast<int>(timeout.count())) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // When the writer has gone and the pipe is empty, Linux reports POLLHUP without POLLIN.
        // The read must still happen, since its 0 is what closes the stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[65536];
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        // A reference to the member, so that setting it to -1 below ends the loops that test out_
        // or err_.
        int& fd = fds[i].fd == out_ ? out_ : err_;
        std::string& text = fds[i].fd == out_ ? outText_ : errText_;
        if (got > 0) {
            text.append(buf, static_cast<std::size_t>(got));
            // A read of a packet-mode pipe returns one packet (the buffer
            // holds more than PIPE_BUF).
            if (packets_ && &fd == &out_) outPackets_.emplace_back(buf, static_cast<std::size_t>(got));
        } else if (got == 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

// May return more than `count` lines, and does not wait when enough have been read before. pump
// empties stderr as well, so a child that fills that pipe does not stall while stdout is awaited.
std::vector<std::string> Process::stdoutLines(std::size_t count, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    while (static_cast<std::size_t>(countLines(outText_)) < count && out_ >= 0 && Clock::now() < deadline) {
        // The cast rounds down: with 0.4 ms left it gives 0, and poll would return at once and
        // spin. The extra millisecond makes it wait.
        pump(std::chrono::duration_cast<Millis>(deadline - Clock::now()) + 1ms);
    }
    return splitLines(outText_);
}

std::vector<std::string> Process::stderrLines(std::size_t count, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    while (static_cast<std::size_t>(countLines(errText_)) < count && err_ >= 0 && Clock::now() < deadline) {
        pump(std::chrono::duration_cast<Millis>(deadline - Clock::now()) + 1ms);
    }
    return splitLines(errText_);
}

// `last` needs its line feed, because splitLines keeps it. Lines after the first match are left
// out of the result but stay in outText_ for later calls.
std::vector<std::string> Process::stdoutLinesUntil(const std::string& last, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<std::string> lines = splitLines(outText_);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == last)
                return std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(i) + 1);
        }
        if (out_ < 0 || Clock::now() >= deadline) return lines;
        pump(std::chrono::duration_cast<Millis>(deadline - Clock::now()) + 1ms);
    }
}

void Process::drain() {
    // One pump reads at most one packet of a packet-mode pipe.
    for (std::size_t before = SIZE_MAX; before != outText_.size() + errText_.size();) {
        // Stops once a pump adds nothing. Three waiting packets of 10 bytes take the total from 0
        // to 10, 20 and 30, and a fourth pump that leaves it at 30 ends the loop.
        before = outText_.size() + errText_.size();
        pump(0ms);
    }
}

std::string Process::stdoutText() {
    drain();
    return outText_;
}

std::string Process::stderrText() {
    pump(0ms);
    return errText_;
}

std::vector<std::string> Process::stdoutPackets() {
    drain();
    return outPackets_;
}

std::optional<int> Process::wait(Millis timeout) {
    if (status_) return status_;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop reading while the child runs. A blocking wait would never end if
        // the child were itself blocked on a full pipe.
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            // Whatever the process wrote before it ended is still readable.
            while (out_ >= 0 || err_ >= 0) pump(100ms);
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        pump(10ms);
    }
}

bool Process::running() {
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The call above has reaped the child, and a child can be reaped only once, so the status
        // must be kept here for wait and kill.
        status_ = status;
        return false;
    }
    return true;
}

void Process::kill() {
    // A pid of 0 or -1 would signal a whole group of processes, and a reaped pid may already
    // belong to another one.
    if (pid_ <= 0 || status_) return;
    // SIGTERM first: a coverage build of pelorin writes its counters on it
    // (every other build ends at once). SIGKILL for whatever is still there
    // after a short wait.
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 2000ms;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    status_ = status;
}

void Process::closeStdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

std::string pelorinBinary() {
#ifdef PELORIN_BINARY
    return PELORIN_BINARY;
#else
    return "pelorin";
#endif
}

std::vector<std::string> programCommand(const std::string& path, const std::vector<std::string>& args) {
#ifdef PELORIN_EMULATOR
    std::vector<std::string> argv = {PELORIN_EMULATOR};
#else
    std::vector<std::string> argv;
#endif
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> programCommandInNetns(const std::string& netns, const std::string& path,
                                               const std::vector<std::string>& args) {
    // env finds ip in PATH. env and ip netns exec each replace themselves with the next command,
    // so the pid of the Process stays that of the program started.
    std::vector<std::string> argv = {"/usr/bin/env", "ip", "netns", "exec", netns};
    std::vector<std::string> program = programCommand(path, args);
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

std::string shellLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        if (!line.empty()) line += ' ';
        line += '\'';
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

std::unique_ptr<Process> startInNetns(const std::string& netns, const TempDir& dir, std::uint16_t port,
                                      std::uint16_t webPort, std::vector<std::string>& report) {
    dir.write("config.yaml",
              "server_port: " + std::to_string(port) + "\nservices:\n  web: " + std::to_string(webPort) + "\n");
    auto responder = std::make_unique<Process>(programCommandInNetns(netns, pelorinBinary()), dir.path());
    // No error is raised when the separator is missing, so callers have to check the last line of
    // the report.
    report = responder->stdoutLinesUntil(std::string(50, '-') + "\n");
    return responder;
}

std::uint16_t freeUdpPort() {
    // Bind port 0 on a dual-stack socket, read the port, release it.
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) fail("socket");
    // With IPV6_V6ONLY off the bind claims the port for IPv4 too, so the number is free in both
    // families. Nothing reserves it after the close.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin6_port);
}

TcpListener::TcpListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
    // The kernel completes connections into this backlog by itself, so peers can connect before
    // acceptAll is called.
    if (::listen(fd_, 4096) != 0) fail("listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int TcpListener::acceptAll(Millis timeout, bool* sawData) {
    int count = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return count;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return count;
        ++count;
        // The prober closes at once without data: the first read sees EOF.
        pollfd cp{c, POLLIN, 0};
        if (::poll(&cp, 1, 1000) == 1) {
            char b;
            ssize_t got = ::recv(c, &b, 1, 0);
            if (got > 0 && sawData) *sawData = true;
        } else if (sawData) {
            *sawData = true;  // still open after a second: not closed at once
        }
        ::close(c);
        // The caller's timeout covers the first connection only; after each one, the next has 200
        // ms to arrive.
        timeout = 200ms;
    }
}

UdpClient::UdpClient(const std::string& host) : host_(host) {
    family_ = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
}

UdpClient::~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpClient::send(std::uint16_t port, const std::string& payload) {
    ssize_t n;
    if (family_ == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host_.c_str(), &a.sin6_addr);
        n = ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        n = ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (n < 0) fail("sendto");
}

std::optional<std::string> UdpClient::receive(Millis timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty string, which differs from nullopt. Bytes beyond 2048 are
    // cut off.
    return std::string(buf, static_cast<std::size_t>(n));
}

// An unbound socket gets its port with the first send; before that this returns 0.
std::uint16_t UdpClient::localPort() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void UdpClient::enableBroadcast() {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void NetnsResponderTest::SetUp() {
    if (!canUseNetns()) GTEST_SKIP() << testsupport::kNeedsNetns;
}

std::vector<std::string> NetnsResponderTest::startResponderIn(const std::string& netns, std::uint16_t port) {
    inNetns(netns, [&] { service_ = std::make_unique<TcpListener>(); });
    if (!service_) return {};
    std::vector<std::string> lines;
    responder_ = startInNetns(netns, dir_, port, service_->port(), lines);
    return lines;
}

std::string NetnsResponderTest::reply(const std::string& ip) const {
    return "SERVER_IP:" + ip + ":" + std::to_string(service_->port());
}

ResponderHost::ResponderHost(const std::string& role, const std::string& address) {
    if (!canUseNetns()) return;
    netns_ = namespaces_.add(role);
    // The peer stays down: the address is the only one, on a link without carrier.
    testsupport::addVeth({netns_, "d1", {address + "/24"}}, {.netns = netns_, .name = "d2", .up = false});
}

void ResponderHost::here(const std::function<void()>& fn) const {
    if (!known()) return fn();
    EXPECT_TRUE(inNetns(netns_, fn)) << "cannot enter " << netns_;
}

std::vector<std::string> ResponderHost::commandHere(std::vector<std::string> argv) const {
    if (known()) argv.insert(argv.begin(), {"/usr/bin/env", "ip", "netns", "exec", netns_});
    return argv;
}

std::vector<std::string> ResponderHost::pelorinCommand() const {
    return known() ? programCommandInNetns(netns_, pelorinBinary()) : programCommand(pelorinBinary());
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // In "VmRSS:    1234 kB" the number is sought after the 6 characters of the key; strtol
        // skips the blanks and stops before kB, giving 1234.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace e2e
