#pragma once
// Where pelorin-ask sends its question, and the few calls into the system
// that it needs: name resolution, the interface list, UDP sockets.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ask.h"

namespace ask {

/// One address to send the question to.
struct Target {
    sockaddr_storage addr{};
    socklen_t length = 0;
    /// How messages name it: "192.0.2.255:9999", "[ff02::1%eth0]:9999".
    std::string label;
};

/// One entry of the host's interface list, as far as broadcasting needs it.
struct BroadcastInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool loopback = false;
    bool canBroadcast = false;
    bool canMulticast = false;
    /// AF_INET or AF_INET6 (other families are not listed).
    int family = 0;
    /// The IPv4 broadcast address in network byte order, when it has one.
    std::uint32_t broadcast = 0;
    bool hasBroadcast = false;
};

/// The targets of a broadcast question (pure): 255.255.255.255 and each up
/// IPv4 interface's broadcast address; ff02::1 (all nodes) on each up,
/// multicast-capable, non-loopback interface that has an IPv6 address.
/// Each address occurs once.
std::vector<Target> broadcastTargets(const std::vector<BroadcastInterface>& interfaces, Family family,
                                     std::uint16_t port);

/// The host's interface list (getifaddrs); `error` is set on failure.
std::vector<BroadcastInterface> listBroadcastInterfaces(std::string& error);

/// The addresses of `host` (a name or a numeric address, IPv6 with an
/// optional "%zone"); `error` is set when it cannot be resolved.
std::vector<Target> resolveHost(const std::string& host, Family family, std::uint16_t port, std::string& error);

/// The IP address and port of a socket address, as text.
Endpoint endpointOf(const sockaddr_storage& addr);

/// Everything one asking round needs from the caller.
struct Round {
    std::string word;
    std::vector<Target> targets;
    std::chrono::milliseconds timeout{1000};
    /// Keep listening after the first reply.
    bool all = false;
    /// Called once for each distinct reply payload, in the order they come.
    std::function<void(const Reply&, const Endpoint&)> onReply;
    /// Called for each failure worth telling (a send that failed, a
    /// datagram that is no reply).
    std::function<void(const std::string&)> onWarning;
};

struct RoundResult {
    int replies = 0;
    int sent = 0;
};

/// Sends the word to every target and collects replies until the time is
/// up (or the first reply, without `all`).
RoundResult askRound(const Round& round);

}  // namespace ask
