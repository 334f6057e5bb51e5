// One asking round: the sockets, the tries and the replies.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "sys/discover.h"
#include "sys/receive_room.h"

namespace ask {

using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    return sourceKeyOf(a).address == sourceKeyOf(b).address && a.ss_family == b.ss_family;
}

// A UDP socket for one family, bound to `source` (when it has a family)
// and `port` (when not 0); -1 with `error` set when there is none.
// Close-on-exec is not set: pelorin-ask starts no other program.
// Several connected sockets share a --source-port: each is bound to it
// with SO_REUSEADDR, and the kernel hands each the replies of its own peer.
int openSocket(int family, const sockaddr_storage& source, std::uint16_t port, int receiveBuffer, std::string& error) {
    int fd = ::socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    if (family == AF_INET) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    setReceiveBuffer(fd, receiveBuffer);
    countDrops(fd);
    if (source.ss_family == 0 && port == 0) return fd;
    if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage local = source;
    local.ss_family = static_cast<sa_family_t>(family);
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        error = "bind to " + endpointText(endpointOf(local)) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket for one connected target, or for the unconnected targets of one
// family and source address.
struct Sender {
    int fd = -1;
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

struct Sockets {
    std::vector<Sender> senders;
    /// The sender of each target, or -1 when its socket could not be made
    /// (the reason is in the round's failures).
    std::vector<int> senderOf;
};

// The socket for target `t`, bound as the round says and, for a connected
// target, connected to it; -1 with `error` set when it cannot be made.
int openFor(const Round& round, const Target& t, std::string& error) {
    int fd = openSocket(t.addr.ss_family, t.source, round.sourcePort, round.receiveBuffer, error);
    if (fd >= 0 && t.connected && ::connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.length) != 0) {
        error = "connect to " + t.label + ": " + std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    return fd;
}

Sockets openSenders(const Round& round, std::vector<std::string>& failures) {
    Sockets s;
    s.senderOf.reserve(round.targets.size());
    for (std::size_t i = 0; i < round.targets.size(); ++i) {
        const Target& t = round.targets[i];
        auto shared = std::find_if(s.senders.begin(), s.senders.end(), [&](const Sender& sender) {
            return !t.connected && sender.target < 0 && sender.family == t.addr.ss_family &&
                   sender.source.ss_family == t.source.ss_family &&
                   (t.source.ss_family == 0 || sameAddress(sender.source, t.source));
        });
        if (shared == s.senders.end()) {
            Sender sender{-1, t.addr.ss_family, t.source, t.connected ? static_cast<int>(i) : -1};
            std::string error;
            sender.fd = openFor(round, t, error);
            if (sender.fd < 0 && std::find(failures.begin(), failures.end(), error) == failures.end()) {
                failures.push_back(error);
            }
            s.senders.push_back(sender);
            shared = s.senders.end() - 1;
        }
        s.senderOf.push_back(shared->fd < 0 ? -1 : static_cast<int>(shared - s.senders.begin()));
    }
    return s;
}

// A connected target that answered with an ICMP port unreachable.
void refuse(const Round& round, Sender& sender, int error, RoundResult& result) {
    sender.done = true;
    ++result.refused;
    round.onWarning(round.targets[static_cast<std::size_t>(sender.target)].label + ": no responder (" +
                    std::strerror(error) + ")");
}

// Sends the word to every target once; returns how many datagrams left.
int sendToAll(const Round& round, Sockets& sockets, std::vector<std::string>& failures, RoundResult& result) {
    int sent = 0;
    for (std::size_t i = 0; i < round.targets.size(); ++i) {
        if (sockets.senderOf[i] < 0) continue;
        Sender& sender = sockets.senders[static_cast<std::size_t>(sockets.senderOf[i])];
        if (sender.done) continue;
        const Target& t = round.targets[i];
        ssize_t n = t.connected ? ::send(sender.fd, round.word.data(), round.word.size(), 0)
                                : ::sendto(sender.fd, round.word.data(), round.word.size(), 0,
                                           reinterpret_cast<const sockaddr*>(&t.addr), t.length);
        if (n >= 0) {
            ++sent;
        } else if (t.connected && errno == ECONNREFUSED) {
            ++sent;  // it went out on an earlier try, and was refused
            refuse(round, sender, errno, result);
        } else {
            failures.push_back("send to " + t.label + ": " + std::strerror(errno));
        }
    }
    return sent;
}

// One datagram that came to `sender`, taken or warned about.
void take(const Round& round, Sender& sender, const sockaddr_storage& from, std::string_view payload,
          AnswerFilter& filter, JunkLog& junk, RoundResult& result) {
    std::optional<Reply> reply = parseReply(payload);
    if (!reply || !isUsableReply(*reply)) {
        if (noteJunk(junk, sourceKeyOf(from))) {
            round.onWarning("ignored a datagram from "s + endpointText(endpointOf(from)) +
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
        round.onWarning(foreignLoopbackWarning(answer.reply, answer.responder, round.skipForeignLoopback));
        if (round.skipForeignLoopback) {
            ++result.skipped;
            sender.skipped = true;
            return;
        }
    }
    if (admit(filter, answer) == Verdict::Show) {
        ++result.replies;
        if (!round.onReply(answer)) result.stopped = true;
    }
}

// Reads what is waiting on one socket (a bounded number, so that one busy
// socket does not starve the others).
void readSocket(const Round& round, Sender& sender, AnswerFilter& filter, JunkLog& junk, RoundResult& result) {
    for (int n = 0; n < 256 && !result.stopped && !(anyShown(filter) && !round.all); ++n) {
        char buffer[2048];
        alignas(cmsghdr) char control[kDropControlSize];
        sockaddr_storage from{};
        iovec iov{buffer, sizeof buffer};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(sender.fd, &m, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == ECONNREFUSED && sender.target >= 0) refuse(round, sender, errno, result);
            return;
        }
        if (auto drops = dropCount(m)) sender.drops = std::max(sender.drops, *drops);
        take(round, sender, from, std::string_view(buffer, static_cast<std::size_t>(got)), filter, junk, result);
    }
}

}  // namespace

RoundResult askRound(const Round& round) {
    RoundResult result;
    Sockets sockets = openSenders(round, result.failures);
    for (const Target& t : round.targets) (t.connected ? result.connected : result.unconnected) += 1;

    AnswerFilter filter;
    filter.all = round.all;
    bool v4 = false, v6 = false;
    for (const Target& t : round.targets) (t.addr.ss_family == AF_INET ? v4 : v6) = true;
    filter.bothFamilies = v4 && v6;
    JunkLog junk;
    std::vector<pollfd> polled;
    std::vector<Sender*> polledSender;

    auto start = Clock::now();
    auto deadline = start + round.timeout;
    int tried = 0;
    for (;;) {
        auto now = Clock::now();
        if (tried < round.tries && now >= start + tryOffset(tried, round.tries, round.timeout)) {
            if (tried == 0 || round.all || !anyAnswer(filter)) {
                std::vector<std::string> failures;
                result.sent += sendToAll(round, sockets, failures, result);
                if (tried == 0) result.failures.insert(result.failures.end(), failures.begin(), failures.end());
                if (result.sent == 0) break;
                if (tried == 0 && round.holdFirstRead.count() > 0) std::this_thread::sleep_for(round.holdFirstRead);
            }
            ++tried;
            continue;
        }
        polled.clear();
        polledSender.clear();
        for (Sender& s : sockets.senders) {
            if (s.fd < 0 || s.done) continue;
            polled.push_back({s.fd, POLLIN, 0});
            polledSender.push_back(&s);
        }
        if (polled.empty() || result.stopped || (!round.all && anyShown(filter)) || now >= deadline) break;
        auto until =
            tried < round.tries ? std::min(deadline, start + tryOffset(tried, round.tries, round.timeout)) : deadline;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (::poll(polled.data(), static_cast<nfds_t>(polled.size()), static_cast<int>(wait.count())) <= 0) continue;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents != 0) readSocket(round, *polledSender[i], filter, junk, result);
        }
    }
    if (!result.stopped) {
        for (const Answer& answer : releaseHeld(filter)) {
            ++result.replies;
            if (!round.onReply(answer)) {
                result.stopped = true;
                break;
            }
        }
    }
    if (std::string summary = junkSummary(junk); !summary.empty()) round.onWarning(summary);
    for (Sender& s : sockets.senders) {
        if (s.fd < 0) continue;
        if (auto drops = dropsSoFar(s.fd)) s.drops = std::max(s.drops, *drops);
        result.dropped += s.drops;
        if (s.target >= 0 && s.skipped && !s.done) ++result.skippedTargets;
        ::close(s.fd);
    }
    return result;
}

}  // namespace ask
