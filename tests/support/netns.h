#pragma once
// Network namespaces for the tests that need more than loopback: named ones
// (`ip netns add`) deleted on every path, one of a thread's own (unshare),
// veth links between them, and the shell commands that set them up. Linux
// only; the tests that use them skip without root.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

/// Runs a shell command; returns its exit status (or -1).
int sh(const std::string& command);

/// Runs a set-up command that must succeed: a failure of the test, naming
/// the command, when it does not.
void run(const std::string& command);

/// Runs `command` every 100 ms until it exits 0; false when `timeout`
/// passes first.
bool waitFor(const std::string& command, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

/// Whether the test runs as root with `ip netns` usable.
bool canUseNetns();

/// What a test that needs named namespaces says when it skips.
inline constexpr const char* kNeedsNetns = "needs root and `ip netns` to create network namespaces";

/// Network namespaces named "pelorin-<role>-<pid>", deleted when the
/// object goes, also when a test fails.
class Namespaces {
public:
    Namespaces();
    ~Namespaces();
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;
    /// Makes one with loopback up and IPv6 duplicate address detection off,
    /// so addresses are usable at once; returns its name.
    std::string add(const std::string& role);

private:
    std::vector<std::string> names_;
};

/// Runs `fn` on a thread that has entered network namespace `netns` (as
/// made by `ip netns add`); sockets made there stay in that namespace.
/// Returns false when the namespace cannot be entered.
bool inNetns(const std::string& netns, const std::function<void()>& fn);

/// How a namespace of a thread's own came about.
struct OwnNetns {
    bool denied = false;  // no right to make one: the test skips
    std::string failure;  // why it could not be had; empty when it was
};

/// Runs `fn` on a thread in a network namespace of its own, with loopback
/// up, gone with the thread: no name to delete, nothing left when the test
/// dies. Commands that `fn` starts run in it. `fn` does not run when the
/// namespace cannot be had.
OwnNetns inOwnNetns(const std::function<void()>& fn);

/// One end of a veth link.
struct LinkEnd {
    std::string netns;  // a name of `ip netns`; "" for the caller's own namespace
    std::string name;   // the interface's name there
    /// Added in this order, as `ip addr add` takes them ("10.9.0.1/24",
    /// "192.168.1.20/24 brd +"); IPv6 ones without duplicate address detection.
    std::vector<std::string> addresses = {};
    bool up = true;  // an end left down leaves the other without carrier
};

/// The start of an `ip` command run in `netns` ("" for the caller's own).
std::string ip(const std::string& netns);

/// Makes the veth pair `a`-`b`, adds the addresses of `a`, then those of
/// `b`, then sets up the ends that are to be up. A command that fails fails
/// the test.
void addVeth(const LinkEnd& a, const LinkEnd& b);

/// Waits up to 5 s until `end` has carrier and an IPv6 link-local address,
/// with none of its addresses tentative: until then it drops what comes
/// over IPv6. Whether that came.
bool waitUntilUsable(const LinkEnd& end);

}  // namespace testsupport
