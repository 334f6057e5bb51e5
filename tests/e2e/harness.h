#pragma once
// Helpers for end-to-end tests: a temporary directory, the real binary
// started there with pipes on stdout and stderr, and loopback sockets;
// network namespaces come from tests/support/netns.h.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/netns.h"

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

/// The lines of `text`, each with its line feed; an unfinished last line is left out.
std::vector<std::string> splitLines(const std::string& text);

/// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

/// How the child's stdout pipe carries what it writes.
enum class StdoutPipe {
    Stream,   // a byte stream, as a shell pipe
    Packets,  // packet mode (O_DIRECT, Linux): each write(2) of up to
              // PIPE_BUF bytes arrives as one packet, so the writes show;
              // each unread packet holds one of the pipe's 16 slots
};

/// A child process with its stdout and stderr read through pipes.
class Process {
public:
    /// Starts `argv[0]` in `cwd`, looked up in PATH when it holds no slash
    /// (an emulator named by its name). SIGPIPE is reset to its default in the
    /// child. When `closeStdout` is set the stdout pipe's reading end is
    /// closed right after the start.
    Process(const std::vector<std::string>& argv, const std::string& cwd, bool closeStdout = false,
            StdoutPipe stdoutPipe = StdoutPipe::Stream);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    /// Reads until stdout holds at least `count` complete lines, or the
    /// time runs out or the pipe closes; returns the lines read so far.
    std::vector<std::string> stdoutLines(std::size_t count, Millis timeout = 5000ms);
    std::vector<std::string> stderrLines(std::size_t count, Millis timeout = 5000ms);
    /// Reads stdout until a line equal to `last` has come (or time is up).
    std::vector<std::string> stdoutLinesUntil(const std::string& last, Millis timeout = 5000ms);
    /// Everything read so far (after draining what is ready now).
    std::string stdoutText();
    std::string stderrText();
    /// With StdoutPipe::Packets: what each read of stdout returned, one
    /// packet each (after draining what is ready now).
    std::vector<std::string> stdoutPackets();
    /// Waits for the process to end; the wait status, or nullopt on timeout.
    std::optional<int> wait(Millis timeout = 5000ms);
    /// Whether the process is still running.
    bool running();
    /// Ends the process and waits for it: SIGTERM, then SIGKILL when it
    /// is still there after 2 s.
    void kill();
    /// Closes the reading end of the stdout pipe.
    void closeStdout();

private:
    void pump(Millis timeout);
    void drain();
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_, errText_;
    bool packets_ = false;
    std::vector<std::string> outPackets_;
    std::optional<int> status_;
};

/// Path of the built pelorin binary.
std::string pelorinBinary();

/// The command line that runs the built program `path` with `args`. In a
/// cross build the emulator the build names comes first, as ctest puts it in
/// front of the test programs, so no program relies on the kernel handing
/// foreign executables to an emulator (binfmt_misc).
std::vector<std::string> programCommand(const std::string& path, const std::vector<std::string>& args = {});

/// The same command started inside network namespace `netns`.
std::vector<std::string> programCommandInNetns(const std::string& netns, const std::string& path,
                                               const std::vector<std::string>& args = {});

/// `argv` as one shell command line, each word in single quotes.
std::string shellLine(const std::vector<std::string>& argv);

/// Writes a config.yaml into `dir` for UDP `port` and the one service `web`
/// at `webPort`, starts pelorin there inside network namespace `netns`, and
/// reads its start-up lines into `report` up to the separator line (all
/// that came when it does not come in time).
std::unique_ptr<Process> startInNetns(const std::string& netns, const TempDir& dir, std::uint16_t port,
                                      std::uint16_t webPort, std::vector<std::string>& report);

/// A UDP port on 127.0.0.1 and ::1 that nothing holds at the moment.
std::uint16_t freeUdpPort();

/// A TCP listener on 127.0.0.1 with a backlog; counts connections.
class TcpListener {
public:
    /// Listens on `port`, or on a port the system picks when 0.
    explicit TcpListener(std::uint16_t port = 0);
    ~TcpListener();
    std::uint16_t port() const { return port_; }
    /// Accepts the connections that are waiting (within `timeout`) and
    /// returns how many there were; each must be closed by the peer
    /// without data, else `sawData` is set.
    int acceptAll(Millis timeout, bool* sawData = nullptr);
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

/// A UDP client socket on loopback: "127.0.0.1" or "::1".
class UdpClient {
public:
    explicit UdpClient(const std::string& host = "127.0.0.1");
    ~UdpClient();
    void send(std::uint16_t port, const std::string& payload);
    /// One datagram, or nullopt when none arrives in time.
    std::optional<std::string> receive(Millis timeout = 1000ms);
    std::uint16_t localPort() const;
    /// Allows sending to broadcast addresses.
    void enableBroadcast();

private:
    int fd_ = -1;
    int family_ = 0;
    std::string host_;
};

// The namespace helpers, under the names the end-to-end tests (the client's
// too) use.
using testsupport::canUseNetns;
using testsupport::inNetns;
using testsupport::Namespaces;
using testsupport::sh;

/// A test with network namespaces of its own and one responder in one of
/// them, with the service `web` held by a listener made there. Skips
/// without root and `ip netns`.
class NetnsResponderTest : public testing::Test {
protected:
    void SetUp() override;
    /// Makes the service in `netns` and starts pelorin there on `port`;
    /// returns its start-up lines up to the separator (all that came when
    /// it does not come in time), none when the service could not be made.
    std::vector<std::string> startResponderIn(const std::string& netns, std::uint16_t port);
    /// The reply that names `ip` and the service's port.
    std::string reply(const std::string& ip) const;

    Namespaces namespaces_;  // deleted last, after the processes below
    TempDir dir_;
    std::unique_ptr<TcpListener> service_;
    std::unique_ptr<Process> responder_;
};

/// Where a responder under test runs. As root: a network namespace made
/// here (named after `role`) whose one address besides loopback is
/// `address`/24, so what the start-up report lists and what a loopback
/// sender is told are known beforehand. Otherwise this host's own
/// namespace, whose addresses a test cannot know.
class ResponderHost {
public:
    ResponderHost(const std::string& role, const std::string& address);
    /// Whether it is the namespace with the known address.
    bool known() const { return !netns_.empty(); }
    /// Runs `fn` where the responder runs; sockets made there stay there.
    void here(const std::function<void()>& fn) const;
    /// `argv` started where the responder runs, as it is (no emulator).
    std::vector<std::string> commandHere(std::vector<std::string> argv) const;
    /// The command line that starts pelorin where the responder runs.
    std::vector<std::string> pelorinCommand() const;

private:
    Namespaces namespaces_;
    std::string netns_;
};

/// Resident memory of a process in KiB (VmRSS), or -1.
long residentKiB(pid_t pid);

}  // namespace e2e
