#include "support/netns.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Sets loopback up, as a new namespace has it down; an ioctl, so that a
// namespace of a thread's own needs no `ip`.
bool loopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

bool isIPv6(const std::string& address) { return address.substr(0, address.find(' ')).find(':') != std::string::npos; }

}  // namespace

int sh(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void run(const std::string& command) { ASSERT_EQ(sh(command), 0) << command; }

bool waitFor(const std::string& command, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sh(command) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool canUseNetns() {
    if (::geteuid() != 0) return false;
    return sh("ip netns list >/dev/null 2>&1") == 0;
}

Namespaces::Namespaces() {
    // A test killed from outside (a time limit, a crash) cannot delete its
    // own namespaces; those of processes that are gone are removed here.
    FILE* list = ::popen("ip netns list 2>/dev/null", "r");
    if (list == nullptr) return;
    static const std::regex ours("^(pelorin-[a-z0-9]+-([0-9]+))( .*)?\n?$");
    char line[512];
    std::vector<std::string> stale;
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::cmatch m;
        if (!std::regex_match(line, m, ours)) continue;
        auto owner = static_cast<pid_t>(std::stol(m[2].str()));
        if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(m[1].str());
    }
    ::pclose(list);
    for (const std::string& name : stale) sh("ip netns del " + name + " 2>/dev/null");
}

Namespaces::~Namespaces() {
    for (const std::string& n : names_) sh("ip netns del " + n + " 2>/dev/null");
}

std::string Namespaces::add(const std::string& role) {
    std::string name = "pelorin-" + role + "-" + std::to_string(::getpid());
    sh("ip netns del " + name + " 2>/dev/null");
    // Recorded before it is made, so that a set-up failing half-way (the
    // namespace made, loopback not up) still has it deleted.
    names_.push_back(name);
    if (sh("ip netns add " + name) != 0 || sh("ip -n " + name + " link set lo up") != 0) {
        throw std::runtime_error("cannot create network namespace " + name);
    }
    sh("ip netns exec " + name +
       " sh -c 'echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad; "
       "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad' 2>/dev/null");
    return name;
}

bool inNetns(const std::string& netns, const std::function<void()>& fn) {
    bool entered = false;
    std::thread worker([&] {
        int fd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) fn();
    });
    worker.join();
    return entered;
}

OwnNetns inOwnNetns(const std::function<void()>& fn) {
    OwnNetns made;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            made.denied = errno == EPERM;
            made.failure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (!loopbackUp()) {
            made.failure = std::string("loopback up: ") + std::strerror(errno);
            return;
        }
        fn();
    });
    worker.join();
    return made;
}

std::string ip(const std::string& netns) { return netns.empty() ? "ip " : "ip -n " + netns + " "; }

void addVeth(const LinkEnd& a, const LinkEnd& b) {
    run(ip(a.netns) + "link add " + a.name + " type veth peer name " + b.name +
        (b.netns == a.netns ? "" : " netns " + b.netns));
    for (const LinkEnd* end : {&a, &b}) {
        for (const std::string& address : end->addresses) {
            run(ip(end->netns) + "addr add " + address + " dev " + end->name + (isIPv6(address) ? " nodad" : ""));
        }
    }
    for (const LinkEnd* end : {&a, &b}) {
        if (end->up) run(ip(end->netns) + "link set " + end->name + " up");
    }
}

bool waitUntilUsable(const LinkEnd& end) {
    const std::string ipHere = ip(end.netns);
    const std::string dev = " dev " + end.name;
    // The kernel marks a link running a moment after carrier.
    return waitFor(ipHere + "link show" + dev + " | grep -q 'state UP' && " + ipHere + "-6 addr show" + dev +
                   " scope link | grep -q inet6 && ! " + ipHere + "-6 addr show" + dev + " tentative | grep -q inet6");
}

}  // namespace testsupport
