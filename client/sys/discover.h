#pragma once
// Where pelorin-ask sends its question, and the few calls into the system
// that it needs: the interface list (interfaces.cpp), name resolution
// (resolve.cpp), UDP sockets (round.cpp). The choice of targets and what a
// reply's source means (targets.cpp) call nothing, but read the system's
// socket address records.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "core/result.h"
#include "ask.h"
#include "junk.h"
#include PELORIN_ASK_SOCKET_API  // sys/socket_api_<platform>.h, as CMake chooses

namespace ask {

/// One address to send the question to.
struct Target {
    sockaddr_storage addr{};
    socklen_t length = 0;
    /// The local address to send from (its port is left to the round);
    /// ss_family 0 for any.
    sockaddr_storage source{};
    /// The host (from 1, in command-line order) this address belongs to;
    /// 0 for a broadcast address.
    unsigned host = 0;
    /// Asked on a socket connected to it: only its replies are heard, and
    /// an ICMP port unreachable ends it. Not for broadcast addresses.
    bool connected = false;
    /// How messages name it: "192.0.2.255:9999", "[ff02::1%eth0]:9999".
    std::string label;
};

/// One entry of the host's interface list, as far as pelorin-ask needs it.
struct BroadcastInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool loopback = false;
    bool canBroadcast = false;
    bool canMulticast = false;
    /// AF_INET or AF_INET6 (other families are not listed).
    int family = 0;
    /// IPv4 only, in network byte order: the address and its netmask.
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    /// The IPv4 broadcast address in network byte order as the system gave
    /// it, if it did; what is asked is subnetBroadcast's.
    std::optional<std::uint32_t> givenBroadcast;
    /// IPv6 only: the address.
    std::array<unsigned char, 16> address6{};
};

/// The broadcast address of an IPv4 subnet (pure), all in network byte
/// order: the one the system gave, unless it gave none, 0.0.0.0 or the
/// address itself (glibc's getifaddrs does that for an address added
/// without one); then the subnet's last address, but for a /31 or /32,
/// which have none.
std::optional<std::uint32_t> subnetBroadcast(std::uint32_t address, std::uint32_t netmask,
                                             std::optional<std::uint32_t> given);

/// Whether `addr` is an address many hosts hear (pure): 255.255.255.255,
/// the broadcast address of one of this host's IPv4 subnets, or multicast.
bool isBroadcastAddress(const sockaddr_storage& addr, const std::vector<BroadcastInterface>& interfaces);

/// Whether `addr` is one of this host's own (pure): loopback, or an address
/// of one of its interfaces. True when the interface list is empty, since
/// then nothing can be told.
bool isOwnAddress(const sockaddr_storage& addr, const std::vector<BroadcastInterface>& interfaces);

/// Where the service address of a reply from `from` lies (pure): a loopback
/// address from another host is ForeignLoopback; else OnSubnet when on
/// one of this host's subnets (or the interface list is empty).
Placement placementOf(const Reply& reply, const sockaddr_storage& from,
                      const std::vector<BroadcastInterface>& interfaces);

/// Why a broadcast had nowhere to go, or every send failed (pure).
std::string unsentReason(const Options& options, Family family, const std::vector<BroadcastInterface>& interfaces,
                         bool anyTarget);

/// A socket address as a key for JunkLog (pure).
SourceKey sourceKeyOf(const sockaddr_storage& addr);

/// The families a broadcast goes out over (pure). -4, -6 and both are
/// taken as they are. Without them: IPv4 when some interface (the one
/// named, if `interfaceName` is set) is up, is not loopback and has an IPv4
/// address with a broadcast address; else IPv6.
Family broadcastFamily(Family requested, const std::vector<BroadcastInterface>& interfaces,
                       const std::string& interfaceName);

/// The targets of a broadcast question (pure), for `family` V4, V6 or Both:
/// 255.255.255.255 and each up IPv4 interface's broadcast address; ff02::1
/// (all nodes) on each up, multicast-capable, non-loopback interface that
/// has an IPv6 address. With `interfaceName` only that interface's
/// addresses, without 255.255.255.255 (it leaves by the default route),
/// and each IPv4 one sent from the interface's address on that subnet.
/// Each address occurs once.
std::vector<Target> broadcastTargets(const std::vector<BroadcastInterface>& interfaces, Family family,
                                     std::uint16_t port, const std::string& interfaceName = "");

/// Whether an interface of that name is in the list.
bool hasInterface(const std::vector<BroadcastInterface>& interfaces, const std::string& name);

/// Whether the IPv4 `address` (network byte order) lies on the subnet of
/// one of the up interfaces' IPv4 addresses, loopback included.
bool onLocalSubnet(std::uint32_t address, const std::vector<BroadcastInterface>& interfaces);

/// What a reply from `from` came through, for telling responders apart
/// (pure): the number of the host asked at that address (unicast), else the
/// index of this host's interface it arrived on: the scope of an IPv6
/// address, or the interface whose IPv4 subnet holds the address. 0 when
/// none fits.
unsigned originOf(const sockaddr_storage& from, const std::vector<Target>& targets,
                  const std::vector<BroadcastInterface>& interfaces);

/// The host's interface list, as the platform's interfaces file reads it.
Result<std::vector<BroadcastInterface>> listBroadcastInterfaces();

/// The addresses of `host` (a name or a numeric address, IPv6 with an
/// optional "%zone"), each marked with the host's number `host`; `error`
/// is set when it cannot be resolved. Family::Auto keeps the IPv4
/// addresses, or the IPv6 ones when there is no IPv4 address. A failure
/// when it cannot be resolved (or has no address of the family asked for).
Result<std::vector<Target>> resolveHost(const std::string& host, unsigned number, Family family, std::uint16_t port);

/// Connects every target of `targets` that is no broadcast address, unless
/// `broadcast` marks them all as such (pure).
void markConnected(std::vector<Target>& targets, const std::vector<BroadcastInterface>& interfaces, bool broadcast);

/// The IP address and port of a socket address, as text.
Endpoint endpointOf(const sockaddr_storage& addr);

/// What an ask goes out to, worked out from its options.
struct Plan {
    std::vector<BroadcastInterface> interfaces;
    std::vector<Target> targets;
    /// The families a broadcast goes out over (broadcastFamily), or the
    /// family asked for when hosts are given.
    Family family = Family::Auto;
    /// Hosts that could not be resolved; an interface list that could not
    /// be read (then a broadcast asks 255.255.255.255 only).
    std::vector<std::string> warnings;
};

/// Lists the interfaces and resolves the hosts of `options` into targets,
/// or the broadcast targets when there are none. Host i is asked without a
/// connection when options.broadcast is set or `unconnected[i]` is true.
Plan planAsk(const Options& options, const std::vector<bool>& unconnected = {});

/// Everything one asking round needs from the caller.
struct Round {
    std::string word;
    std::vector<Target> targets;
    /// For the subnet mark and for telling responders apart.
    std::vector<BroadcastInterface> interfaces;
    std::chrono::milliseconds timeout{1000};
    int tries = kDefaultTries;
    /// The local port of every socket; 0 lets the system pick.
    std::uint16_t sourcePort = 0;
    /// Keep listening after the first reply.
    bool all = false;
    /// Pass over replies of ForeignLoopback placement (--address).
    bool skipForeignLoopback = false;
    /// The receive buffer asked for on each socket.
    int receiveBuffer = kReceiveBuffer;
    /// How long to wait after the first send before reading anything (a
    /// test's way to let the receive buffer fill); 0 for not at all.
    std::chrono::milliseconds holdFirstRead{0};
};

/// Where a round's replies and warnings go, given at each step.
struct RoundSinks {
    /// Called once for each reply to show, in the order they are shown;
    /// false ends the round.
    std::function<bool(const Answer&)> onReply;
    /// Called for each warning: datagrams that are no usable reply (the
    /// first source or so of each), refusals, foreign loopback addresses.
    /// Without it no warning text is made.
    std::function<void(const std::string&)> onWarning;
};

struct RoundResult {
    int replies = 0;
    /// Datagrams that went out, over all tries.
    int sent = 0;
    /// Why targets could not be reached (sockets, binds, sends) on the
    /// first try; worth telling only when nothing went out.
    std::vector<std::string> failures;
    /// Connected targets, and those of them that refused the question.
    int connected = 0;
    int refused = 0;
    /// Targets that were not connected.
    int unconnected = 0;
    /// Replies passed over for their placement (skipForeignLoopback), and
    /// the connected targets that sent any of them and did not refuse.
    int skipped = 0;
    int skippedTargets = 0;
    /// Datagrams the kernel dropped for want of room, where it tells; so
    /// far while the round goes on, all of them once it is done.
    std::uint64_t dropped = 0;
    /// onReply asked to stop.
    bool stopped = false;
    /// The system's error code (errno) of a socket that could not be made,
    /// if one could not.
    int socketError = 0;
};

/// How a round ended, as the library's callers see it.
enum class RoundEnd { Answered, NoAnswer, Refused, NotSent };
RoundEnd roundEnd(const RoundResult& result);

/// A socket for one connected target, or for the unconnected targets of one
/// family and source address.
struct Sender {
    Socket fd = kNoSocket;
    int family = 0;
    sockaddr_storage source{};
    /// The target it is connected to, or -1.
    int target = -1;
    /// The connected target refused the question: nothing more to hear.
    bool done = false;
    /// The kernel's drop count, as last told.
    std::uint32_t drops = 0;
    /// A reply came and was passed over.
    bool skipped = false;
};

using RoundClock = std::chrono::steady_clock;

/// One round between its steps: what the caller's event loop drives. The
/// round owns its sockets until it is done (or destroyed).
struct RoundState {
    Round round;
    RoundResult result;
    std::vector<Sender> senders;
    /// The sender of each target, or -1 when its socket could not be made.
    std::vector<int> senderOf;
    AnswerFilter filter;
    JunkLog junk;
    RoundClock::time_point start;
    RoundClock::time_point deadline;
    /// Tries sent so far.
    int tried = 0;
    bool done = false;

    RoundState() = default;
    RoundState(const RoundState&) = delete;
    RoundState& operator=(const RoundState&) = delete;
    ~RoundState();
};

/// Opens the sockets and sends the first try; the round is done at once
/// when nothing went out (result.sent is 0).
void startRound(RoundState& state, const RoundSinks& sinks);

/// The sockets to wait on for reading: stores up to `max` of them in `fds`
/// and returns how many there are. None while the first read is held back,
/// and none once the round is done.
std::size_t roundSockets(const RoundState& state, Socket* fds, std::size_t max);

/// When the next step is due even if no socket is readable; nullopt once
/// the round is done.
std::optional<RoundClock::time_point> roundDue(const RoundState& state);

/// Reads what has come (without blocking), sends a try that is due, and
/// ends the round when its time is up, when every socket is done, or at
/// the first reply shown (without `all`). At the end the held replies and
/// the junk summary go out, the drop count is complete and the sockets are
/// closed.
void stepRound(RoundState& state, const RoundSinks& sinks);

/// The blocking form: steps the round until it is done, waiting in the
/// platform's poll.
void runRound(RoundState& state, const RoundSinks& sinks);

/// Sends the word to every target, again at each try while no reply has
/// come (every time with `all`), and collects replies until the time is up
/// (or the first reply, without `all`): startRound and runRound.
RoundResult askRound(const Round& round, const RoundSinks& sinks);

}  // namespace ask
