// One asking round: the sockets, the tries and the replies, step by step
// as the caller's event loop (or runRound's poll) calls.

#include <algorithm>
#include <cstring>

#include "sys/discover.h"
#include "sys/receive_room.h"
#include "sys/socket_calls.h"

namespace ask {

using namespace std::string_literals;

namespace {

using Clock = RoundClock;

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    return sourceKeyOf(a).address == sourceKeyOf(b).address && a.ss_family == b.ss_family;
}

// Why a socket could not be made: the message, and the system's error
// code when it would give no socket at all (EMFILE, ENOBUFS, ...).
struct SocketFailure {
    std::string text;
    int socketError = 0;
};

using SocketResult = Result<Socket, SocketFailure>;

// A UDP socket for one family, bound to `source` (when it has a family)
// and `port` (when not 0).
// `connected`: it will be connected to its one target.
// Several connected sockets share a --source-port: each is bound to it
// with SO_REUSEADDR, and the kernel hands each the replies of its own peer.
SocketResult openSocket(int family, bool connected, const sockaddr_storage& source, std::uint16_t port,
                        int receiveBuffer) {
    Socket fd = openUdpSocket(family, connected);
    if (fd == kNoSocket) {
        int error = lastSocketError();
        return SocketFailure{std::string("socket: ") + errorText(error), error};
    }
    if (family == AF_INET) {
        setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
    } else {
        setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    }
    setReceiveBuffer(fd, receiveBuffer);
    countDrops(fd);
    if (source.ss_family == 0 && port == 0) return SocketResult(fd);
    if (port != 0) setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_storage local = source;
    local.ss_family = static_cast<decltype(local.ss_family)>(family);
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        SocketFailure failure{"bind to " + endpointText(endpointOf(local)) + ": " + errorText(lastSocketError())};
        closeSocket(fd);
        return failure;
    }
    return SocketResult(fd);
}

// The socket for target `t`, bound as the round says and, for a connected
// target, connected to it.
SocketResult openFor(const Round& round, const Target& t) {
    SocketResult fd = openSocket(t.addr.ss_family, t.connected, t.source, round.sourcePort, round.receiveBuffer);
    if (fd && t.connected && ::connect(*fd, reinterpret_cast<const sockaddr*>(&t.addr), t.length) != 0) {
        SocketFailure failure{"connect to " + t.label + ": " + errorText(lastSocketError())};
        closeSocket(*fd);
        return failure;
    }
    return fd;
}

void openSenders(RoundState& state) {
    const Round& round = state.round;
    std::vector<std::string>& failures = state.result.failures;
    state.senderOf.reserve(round.targets.size());
    for (std::size_t i = 0; i < round.targets.size(); ++i) {
        const Target& t = round.targets[i];
        auto shared = std::find_if(state.senders.begin(), state.senders.end(), [&](const Sender& sender) {
            return !t.connected && sender.target < 0 && sender.family == t.addr.ss_family &&
                   sender.source.ss_family == t.source.ss_family &&
                   (t.source.ss_family == 0 || sameAddress(sender.source, t.source));
        });
        if (shared == state.senders.end()) {
            Sender sender{kNoSocket, t.addr.ss_family, t.source, t.connected ? static_cast<int>(i) : -1};
            SocketResult fd = openFor(round, t);
            if (fd) {
                sender.fd = *fd;
            } else {
                const SocketFailure& failure = fd.error();
                if (failure.socketError != 0) state.result.socketError = failure.socketError;
                if (std::find(failures.begin(), failures.end(), failure.text) == failures.end()) {
                    failures.push_back(failure.text);
                }
            }
            state.senders.push_back(sender);
            shared = state.senders.end() - 1;
        }
        state.senderOf.push_back(shared->fd == kNoSocket ? -1 : static_cast<int>(shared - state.senders.begin()));
    }
}

void warn(const RoundSinks& sinks, const std::string& message) {
    if (sinks.onWarning) sinks.onWarning(message);
}

// A connected target that answered with an ICMP port unreachable.
void refuse(RoundState& state, const RoundSinks& sinks, Sender& sender, int error) {
    sender.done = true;
    ++state.result.refused;
    if (sinks.onWarning) {
        warn(sinks, state.round.targets[static_cast<std::size_t>(sender.target)].label + ": no responder (" +
                        errorText(error) + ")");
    }
}

// Sends the word to every target once; returns how many datagrams left.
int sendToAll(RoundState& state, const RoundSinks& sinks, std::vector<std::string>& failures) {
    const Round& round = state.round;
    int sent = 0;
    for (std::size_t i = 0; i < round.targets.size(); ++i) {
        if (state.senderOf[i] < 0) continue;
        Sender& sender = state.senders[static_cast<std::size_t>(state.senderOf[i])];
        if (sender.done) continue;
        const Target& t = round.targets[i];
        auto n = t.connected ? ::send(sender.fd, round.word.data(), round.word.size(), 0)
                             : ::sendto(sender.fd, round.word.data(), round.word.size(), 0,
                                        reinterpret_cast<const sockaddr*>(&t.addr), t.length);
        int error = n >= 0 ? 0 : lastSocketError();
        if (n >= 0) {
            ++sent;
        } else if (t.connected && isRefusal(error)) {
            ++sent;  // it went out on an earlier try, and was refused
            refuse(state, sinks, sender, error);
        } else {
            failures.push_back("send to " + t.label + ": " + errorText(error));
        }
    }
    return sent;
}

// Shows an answer the filter let through.
void show(RoundState& state, const RoundSinks& sinks, const Answer& answer) {
    ++state.result.replies;
    if (sinks.onReply && !sinks.onReply(answer)) state.result.stopped = true;
}

// One datagram that came to `sender`, taken or warned about.
void take(RoundState& state, const RoundSinks& sinks, Sender& sender, const sockaddr_storage& from,
          std::string_view payload) {
    const Round& round = state.round;
    std::optional<Reply> reply = parseReply(payload);
    if (!reply || !isUsableReply(*reply)) {
        if (noteJunk(state.junk, sourceKeyOf(from)) && sinks.onWarning) {
            warn(sinks, "ignored a datagram from "s + endpointText(endpointOf(from)) +
                            (reply ? " that announces no usable address and port" : " that is no pelorin reply"));
        }
        return;
    }
    Answer answer;
    answer.reply = std::move(*reply);
    answer.responder = endpointOf(from);
    answer.overIPv6 = from.ss_family == AF_INET6;
    answer.origin = originOf(from, round.targets, round.interfaces);
    answer.placement = placementOf(answer.reply, from, round.interfaces);
    if (answer.placement == Placement::ForeignLoopback) {
        if (sinks.onWarning) {
            warn(sinks, foreignLoopbackWarning(answer.reply, answer.responder, round.skipForeignLoopback));
        }
        if (round.skipForeignLoopback) {
            ++state.result.skipped;
            sender.skipped = true;
            return;
        }
    }
    // Each answer kept costs memory: past the bound, answers are passed over.
    if (state.filter.shownAddresses.size() + state.filter.held.size() >= kMaxAnswers) return;
    if (admit(state.filter, answer) == Verdict::Show) show(state, sinks, answer);
}

// Whether the round has nothing more to wait for.
bool finished(const RoundState& state) { return state.result.stopped || (!state.round.all && anyShown(state.filter)); }

// Reads what is waiting on one socket (a bounded number, so that one busy
// socket does not starve the others).
void readSocket(RoundState& state, const RoundSinks& sinks, Sender& sender) {
    for (int n = 0; n < 256 && !finished(state); ++n) {
        char buffer[2048];
        sockaddr_storage from{};
        std::optional<std::uint32_t> drops;
        long got = receiveDatagram(sender.fd, buffer, sizeof buffer, from, drops);
        if (got < 0) {
            int error = lastSocketError();
            if (isRefusal(error) && sender.target >= 0) refuse(state, sinks, sender, error);
            return;
        }
        if (drops) {
            if (*drops > sender.drops) state.result.dropped += *drops - sender.drops;
            sender.drops = std::max(sender.drops, *drops);
        }
        take(state, sinks, sender, from, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

bool holding(const RoundState& state, Clock::time_point now) {
    return state.round.holdFirstRead.count() > 0 && now < state.start + state.round.holdFirstRead;
}

// Sends the try that is due, if one is; false when nothing has gone out at
// all (the round cannot go on).
bool sendDue(RoundState& state, const RoundSinks& sinks, Clock::time_point now) {
    const Round& round = state.round;
    while (state.tried < round.tries && now >= state.start + tryOffset(state.tried, round.tries, round.timeout)) {
        if (state.tried == 0 || round.all || !anyAnswer(state.filter)) {
            std::vector<std::string> failures;
            state.result.sent += sendToAll(state, sinks, failures);
            if (state.tried == 0) {
                state.result.failures.insert(state.result.failures.end(), failures.begin(), failures.end());
            }
            if (state.result.sent == 0) return false;
        }
        ++state.tried;
    }
    return true;
}

bool anyLive(const RoundState& state) {
    return std::any_of(state.senders.begin(), state.senders.end(),
                       [](const Sender& s) { return s.fd != kNoSocket && !s.done; });
}

void closeSenders(RoundState& state) {
    for (Sender& s : state.senders) {
        if (s.fd != kNoSocket) closeSocket(s.fd);
        s.fd = kNoSocket;
    }
}

// The end: held replies, the junk summary, the final drop count.
void finish(RoundState& state, const RoundSinks& sinks) {
    RoundResult& result = state.result;
    if (!result.stopped) {
        for (const Answer& answer : releaseHeld(state.filter)) {
            show(state, sinks, answer);
            if (result.stopped) break;
        }
    }
    if (sinks.onWarning) {
        if (std::string summary = junkSummary(state.junk); !summary.empty()) warn(sinks, summary);
    }
    result.dropped = 0;
    for (Sender& s : state.senders) {
        if (s.fd == kNoSocket) continue;
        if (auto drops = dropsSoFar(s.fd)) s.drops = std::max(s.drops, *drops);
        result.dropped += s.drops;
        if (s.target >= 0 && s.skipped && !s.done) ++result.skippedTargets;
    }
    closeSenders(state);
    state.done = true;
}

}  // namespace

RoundState::~RoundState() { closeSenders(*this); }

RoundEnd roundEnd(const RoundResult& result) {
    if (result.sent == 0) return RoundEnd::NotSent;
    if (result.replies > 0 || result.stopped) return RoundEnd::Answered;
    if (result.refused > 0 && result.refused == result.connected && result.unconnected == 0) return RoundEnd::Refused;
    return RoundEnd::NoAnswer;
}

void startRound(RoundState& state, const RoundSinks& sinks) {
    const Round& round = state.round;
    openSenders(state);
    for (const Target& t : round.targets) (t.connected ? state.result.connected : state.result.unconnected) += 1;
    state.filter.all = round.all;
    bool v4 = false, v6 = false;
    for (const Target& t : round.targets) (t.addr.ss_family == AF_INET ? v4 : v6) = true;
    state.filter.bothFamilies = v4 && v6;
    state.start = Clock::now();
    state.deadline = state.start + round.timeout;
    if (!sendDue(state, sinks, state.start) || !anyLive(state)) finish(state, sinks);
}

std::size_t roundSockets(const RoundState& state, Socket* fds, std::size_t max) {
    if (state.done || holding(state, Clock::now())) return 0;
    std::size_t count = 0;
    for (const Sender& s : state.senders) {
        if (s.fd == kNoSocket || s.done) continue;
        if (count < max) fds[count] = s.fd;
        ++count;
    }
    return count;
}

std::optional<RoundClock::time_point> roundDue(const RoundState& state) {
    if (state.done) return std::nullopt;
    const Round& round = state.round;
    Clock::time_point due = state.deadline;
    if (state.tried < round.tries) {
        due = std::min(due, state.start + tryOffset(state.tried, round.tries, round.timeout));
    }
    Clock::time_point now = Clock::now();
    if (holding(state, now)) due = std::min(due, state.start + round.holdFirstRead);
    return due;
}

void stepRound(RoundState& state, const RoundSinks& sinks) {
    if (state.done) return;
    Clock::time_point now = Clock::now();
    if (!holding(state, now)) {
        for (Sender& s : state.senders) {
            if (finished(state)) break;
            if (s.fd != kNoSocket && !s.done) readSocket(state, sinks, s);
        }
    }
    if (!finished(state) && !sendDue(state, sinks, now)) {
        finish(state, sinks);
        return;
    }
    if (finished(state) || !anyLive(state) || now >= state.deadline) finish(state, sinks);
}

void runRound(RoundState& state, const RoundSinks& sinks) {
    std::vector<Socket> fds(state.senders.size());
    while (!state.done) {
        std::size_t count = roundSockets(state, fds.data(), fds.size());
        if (std::optional<Clock::time_point> due = roundDue(state)) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            int ms = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
            waitReadable(fds.data(), std::min(count, fds.size()), ms);
        }
        stepRound(state, sinks);
    }
}

RoundResult askRound(const Round& round, const RoundSinks& sinks) {
    RoundState state;
    state.round = round;
    startRound(state, sinks);
    runRound(state, sinks);
    return state.result;
}

}  // namespace ask
