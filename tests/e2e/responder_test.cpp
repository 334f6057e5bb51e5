// The real pelorin binary, started in a temporary directory, asked over
// loopback UDP, with its standard output and error read through pipes. As
// root the running responder sits in a network namespace with a known
// address (see kKnownAddress below).

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using testsupport::run;

const std::string kBanner = "正在初始化局域网服务发现代理...\n";
const std::string kSeparator = std::string(50, '-') + "\n";
const std::string kAddressLine = "   - IP: ";
const std::regex kLogStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// The log line's message after its timestamp, or "" when the stamp is wrong.
std::string withoutStamp(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, kLogStamp)) return "";
    return line.substr(static_cast<std::size_t>(m.length(0)));
}

std::string configText(std::uint16_t port, const std::string& services) {
    return "server_port: " + std::to_string(port) + "\nservices:\n" + services;
}

// A TCP port on 127.0.0.1 where nothing listens.
std::uint16_t closedTcpPort() {
    TcpListener l;
    std::uint16_t port = l.port();
    l.close();
    return port;
}

// Where a running responder sits (see ResponderHost): as root a namespace
// whose only address besides loopback is kKnownAddress; otherwise this
// host's own namespace, where the report's address lines are checked for
// their form only, and a reply must name one of the addresses the report
// listed (see Responder::loopbackAnswerIP). Those runs trust the interface
// listing and the scoring, which the namespace runs here and in
// netns_test.cpp check against known addresses.
constexpr const char* kKnownAddress = "198.18.0.7";

// ---------------------------------------------------------------------------
// Start-up failures: the banner, one fatal line, exit status 1.

struct StartupFailure {
    const char* name;
    std::string setup;  // "file:<bytes>", "dir", "none", or "port:<n>"
    std::string wantPrefix;
    std::string wantContains;
    friend void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }
};

class StartupFailureTest : public testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, BannerThenOneFatalLine) {
    const StartupFailure& c = GetParam();
    TempDir dir;
    if (c.setup.rfind("file:", 0) == 0) dir.write("config.yaml", c.setup.substr(5));
    if (c.setup == "dir") ::mkdir((dir.path() + "/config.yaml").c_str(), 0755);
    if (c.setup.rfind("port:", 0) == 0) dir.write("config.yaml", "server_port: " + c.setup.substr(5) + "\n");

    Process p(programCommand(pelorinBinary()), dir.path());
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(p.stdoutText(), kBanner);
    std::string err = p.stderrText();
    ASSERT_GE(std::count(err.begin(), err.end(), '\n'), 1);
    std::string message = withoutStamp(err);
    EXPECT_EQ(message.rfind(c.wantPrefix, 0), 0u) << err;
    EXPECT_NE(message.find(c.wantContains), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_NE(err.substr(err.size() - 2), "\n\n") << "exactly one trailing line feed";
}

const std::string kReadFailed = "❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ";
const std::string kParseFailed = "❌ 解析 config.yaml 失败，请检查文件格式: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    testing::Values(StartupFailure{"Missing", "none", kReadFailed, "No such file or directory"},
                    StartupFailure{"Directory", "dir", kReadFailed, "Is a directory"},
                    StartupFailure{"SyntaxFault", "file:server_port: 1\nservices: [a\n", kParseFailed, "line 3"},
                    StartupFailure{"QuotedPort", "file:server_port: \"22\"\n", kParseFailed, "line 1"},
                    StartupFailure{"DuplicateKey", "file:server_port: 1\nserver_port: 1\n", kParseFailed, "line 2"},
                    StartupFailure{"Yaml12", "file:%YAML 1.2\n---\nserver_port: 1\n", kParseFailed, "1.2"},
                    StartupFailure{"PortAbove", "port:70000", "❌ UDP 端口 70000 被占用或无法绑定: ", "70000"},
                    StartupFailure{"PortNegative", "port:-1", "❌ UDP 端口 -1 被占用或无法绑定: ", "-1"},
                    // 65536 + 9 would be port 9 if cut to 16 bits.
                    StartupFailure{"PortNotTruncated", "port:65545", "❌ UDP 端口 65545 被占用或无法绑定: ", "65545"}),
    [](const testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.name); });

TEST(Startup, MultiFaultFileGivesOneFatalLineNamingEachLine) {
    TempDir dir;
    dir.write("config.yaml",
              "server_port: abc\n"  // line 1
              "services:\n"
              "  web: true\n"  // line 3
              "  ssh: 22\n"
              "  db: [1]\n");  // line 5
    Process p(programCommand(pelorinBinary()), dir.path());
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    std::string err = p.stderrText();
    std::string message = withoutStamp(err);
    EXPECT_EQ(message.rfind(kParseFailed, 0), 0u) << err;
    for (const char* line : {"line 1", "line 3", "line 5"}) EXPECT_NE(err.find(line), std::string::npos) << line;
    EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 4) << "one line per fault after the heading";
    // A single log line: the timestamp appears once.
    const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:)");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), stamp), std::sregex_iterator()), 1);
}

TEST(Startup, BindConflictEndsSecondResponder) {
    TempDir dir;
    std::uint16_t port = freeUdpPort();
    dir.write("config.yaml", configText(port, "  web: 1\n"));
    Process first(programCommand(pelorinBinary()), dir.path());
    ASSERT_EQ(first.stdoutLinesUntil(kSeparator).back(), kSeparator);

    Process second(programCommand(pelorinBinary()), dir.path());
    std::optional<int> status = second.wait(5000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(second.stdoutText(), kBanner);
    std::string message = withoutStamp(second.stderrText());
    EXPECT_EQ(message.rfind("❌ UDP 端口 " + std::to_string(port) + " 被占用或无法绑定: ", 0), 0u) << message;
    EXPECT_NE(message.find("Address already in use"), std::string::npos);
    EXPECT_TRUE(first.running());
}

TEST(Startup, ConfigVariantsLoad) {
    // Encodings and directives that must load: UTF-16 with either byte
    // order mark, a UTF-8 BOM, %YAML 1.1, flow style.
    auto utf16 = [](const std::string& ascii, bool little) {
        std::string out = little ? std::string("\xff\xfe") : std::string("\xfe\xff");
        for (char c : ascii) {
            if (little) {
                out += c;
                out += '\0';
            } else {
                out += '\0';
                out += c;
            }
        }
        return out;
    };
    std::uint16_t port = freeUdpPort();
    std::string body = "server_port: " + std::to_string(port) + "\nservices: {web: 80}\n";
    const std::string variants[] = {
        utf16(body, true),
        utf16(body, false),
        "\xef\xbb\xbf" + body,
        "%YAML 1.1\n---\n" + body,
        body + "---\nserver_port: 1\n",
    };
    for (const std::string& bytes : variants) {
        TempDir dir;
        dir.write("config.yaml", bytes);
        Process p(programCommand(pelorinBinary()), dir.path());
        std::vector<std::string> lines = p.stdoutLines(2);
        ASSERT_GE(lines.size(), 2u) << p.stderrText();
        EXPECT_EQ(lines[1], "✅ 网络代理已启动，正在监听 UDP 端口: " + std::to_string(port) + "\n");
    }
}

// ---------------------------------------------------------------------------
// A running responder.

class Responder : public testing::Test {
protected:
    void SetUp() override {
        host_.here([&] {
            port_ = freeUdpPort();
            downPort_ = closedTcpPort();
            service_ = std::make_unique<TcpListener>();
        });
        ASSERT_TRUE(service_);
        std::string web = std::to_string(service_->port());
        dir_.write("config.yaml", configText(port_, "  web: " + web +
                                                        "\n"
                                                        "  \"my web\": " +
                                                        web +
                                                        "\n"
                                                        "  db: " +
                                                        std::to_string(downPort_) +
                                                        "\n"
                                                        "  far: 70000\n"
                                                        "  \"z\\0z\": " +
                                                        web + "\n"));
        process_ = std::make_unique<Process>(host_.pelorinCommand(), dir_.path(), false, stdoutPipe_);
        startup_ = process_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(startup_.empty());
        ASSERT_EQ(startup_.back(), kSeparator) << process_->stderrText();
    }

    // The address a sender on loopback is told, given the `reply` it got.
    // The route probe finds only a loopback address toward that sender, so
    // the interface scoring picks: in the namespace its one address. In this
    // host's own namespace which address wins is not known beforehand; the
    // reply's address is taken when the start-up report listed it, and
    // 127.0.0.1 is expected when the report listed none.
    std::string loopbackAnswerIP(const std::string& reply) const {
        if (host_.known()) return kKnownAddress;
        std::vector<std::string> listed;
        for (const std::string& line : startup_) {
            if (line.rfind(kAddressLine, 0) == 0)
                listed.push_back(line.substr(kAddressLine.size(), line.size() - kAddressLine.size() - 1));
        }
        if (listed.empty()) return "127.0.0.1";
        std::smatch m;
        static const std::regex form("^SERVER_IP:([0-9.]+):[0-9]+$");
        if (std::regex_match(reply, m, form) && std::find(listed.begin(), listed.end(), m[1].str()) != listed.end())
            return m[1].str();
        return "one of the reported addresses";
    }

    std::string expectedReply(const std::string& reply) const {
        return "SERVER_IP:" + loopbackAnswerIP(reply) + ":" + std::to_string(service_->port());
    }

    // A UDP client on the responder's loopback.
    std::unique_ptr<UdpClient> client(const std::string& host = "127.0.0.1") const {
        std::unique_ptr<UdpClient> c;
        host_.here([&] { c = std::make_unique<UdpClient>(host); });
        return c;
    }

    // Sends `payload`, then a request that is surely answered. Requests are
    // handled in order, so the first reply tells whether `payload` was.
    bool answeredBeforeMarker(UdpClient& client, const std::string& payload) {
        client.send(port_, payload);
        client.send(port_, "web");
        std::optional<std::string> first = client.receive(3000ms);
        EXPECT_TRUE(first) << "marker not answered";
        std::optional<std::string> second = client.receive(300ms);
        return second.has_value();
    }

    StdoutPipe stdoutPipe_ = StdoutPipe::Stream;
    ResponderHost host_{"resp", kKnownAddress};  // its namespace goes last, after the process
    TempDir dir_;
    std::unique_ptr<TcpListener> service_;
    std::uint16_t port_ = 0;
    std::uint16_t downPort_ = 0;
    std::unique_ptr<Process> process_;
    std::vector<std::string> startup_;
};

TEST_F(Responder, StartupReportLayout) {
    ASSERT_GE(startup_.size(), 5u);
    EXPECT_EQ(startup_[0], kBanner);
    EXPECT_EQ(startup_[1], "✅ 网络代理已启动，正在监听 UDP 端口: " + std::to_string(port_) + "\n");
    EXPECT_EQ(startup_[2], "🌐 本机可用网络接口:\n");

    // The address lines run up to the services heading.
    const std::string servicesHeading = "📋 当前加载的服务配置如下:\n";
    auto heading = std::find(startup_.begin() + 3, startup_.end(), servicesHeading);
    ASSERT_NE(heading, startup_.end());
    std::vector<std::string> addressLines(startup_.begin() + 3, heading);
    if (host_.known()) {
        EXPECT_EQ(addressLines, std::vector<std::string>{kAddressLine + kKnownAddress + "\n"});
    } else {
        // This host's addresses are not known here: dotted decimal, no loopback.
        const std::regex form(
            R"(   - IP: (?!127\.)(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}\n)");
        for (const std::string& line : addressLines) EXPECT_TRUE(std::regex_match(line, form)) << line;
    }
    std::size_t servicesAt = static_cast<std::size_t>(heading - startup_.begin());
    ASSERT_EQ(startup_.size(), servicesAt + 1 + 5 + 1);

    std::vector<std::string> services(startup_.begin() + static_cast<long>(servicesAt) + 1, startup_.end() - 1);
    std::sort(services.begin(), services.end());
    std::string web = std::to_string(service_->port());
    std::vector<std::string> want = {
        "   - 暗号: [db]  =>  映射本地端口: [" + std::to_string(downPort_) + "]\n",
        "   - 暗号: [far]  =>  映射本地端口: [70000]\n",
        "   - 暗号: [my web]  =>  映射本地端口: [" + web + "]\n",
        "   - 暗号: [web]  =>  映射本地端口: [" + web + "]\n",
        "   - 暗号: [" + std::string("z\0z", 3) + "]  =>  映射本地端口: [" + web + "]\n",
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(services, want);
    EXPECT_EQ(process_->stderrText(), "");
}

struct RequestCase {
    const char* name;
    std::string payload;
    bool answered;
};

TEST_F(Responder, RequestsOverIPv4AndIPv6) {
    std::string longDatagram = "web" + std::string(1021, ' ') + "tail beyond the first 1024 bytes";
    longDatagram.resize(1500, 'x');
    std::string longUnknown(1500, 'w');
    const RequestCase cases[] = {
        {"exact", "web", true},
        {"line feed", "web\n", true},
        {"spaces and tabs", " \t web\t \r\n", true},
        {"unicode spaces", "\xe3\x80\x80web\xc2\xa0", true},
        {"inner space", "my web", true},
        {"inner space missing", "myweb", false},
        {"case counts", "Web", false},
        {"unknown", "nope", false},
        {"prefix", "we", false},
        {"empty", "", false},
        {"white space only", " \n", false},
        {"trailing zero byte", std::string("web\0", 4), false},
        {"trailing invalid utf-8", "web\xff", false},
        {"embedded zero byte", std::string("z\0z", 3), true},
        {"1500 bytes, word in first 1024", longDatagram, true},
        {"1024 bytes, word at the end", std::string(1021, ' ') + "web", true},
        {"1500 bytes, no word", longUnknown, false},
    };
    for (const char* host : {"127.0.0.1", "::1"}) {
        std::unique_ptr<UdpClient> client = this->client(host);
        for (const RequestCase& c : cases) {
            EXPECT_EQ(answeredBeforeMarker(*client, c.payload), c.answered) << host << ": " << c.name;
        }
    }
}

TEST_F(Responder, AnsweredRequestReplyConsoleLineAndProbe) {
    const struct {
        const char* host;
        const char* senderText;
    } senders[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}};
    for (const auto& s : senders) {
        std::unique_ptr<UdpClient> client = this->client(s.host);
        client->send(port_, "web\n");
        std::optional<std::string> reply = client->receive(3000ms);
        ASSERT_TRUE(reply) << s.host;
        EXPECT_EQ(*reply, expectedReply(*reply));

        std::size_t before = startup_.size();
        std::vector<std::string> lines = process_->stdoutLines(before + 1);
        ASSERT_EQ(lines.size(), before + 1) << "console line shows while the process runs";
        EXPECT_EQ(lines.back(), "📡 收到来自 " + std::string(s.senderText) + " 的有效请求 [web] -> 选择回包 IP: " +
                                    loopbackAnswerIP(*reply) + "，返回地址: " + expectedReply(*reply) + "\n");
        startup_ = lines;

        bool sawData = false;
        EXPECT_EQ(service_->acceptAll(1000ms, &sawData), 1) << "one probe connection per answered request";
        EXPECT_FALSE(sawData) << "probe closes at once without data";
    }
    EXPECT_EQ(process_->stderrText(), "");
}

// The UDP socket on `port` that process `pid` holds, as a descriptor of
// this process (pidfd_getfd: the same socket, not a new one), or -1 with
// `why` set.
int socketOf(pid_t pid, std::uint16_t port, std::string& why) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        why = std::string("pidfd_open: ") + std::strerror(errno);
        return -1;
    }
    why = "no UDP socket on port " + std::to_string(port);
    int found = -1;
    DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (fds != nullptr && found < 0) {
        const dirent* entry = ::readdir(fds);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
        if (fd < 0) {
            why = std::string("pidfd_getfd: ") + std::strerror(errno);
            continue;
        }
        sockaddr_in6 a{};
        socklen_t length = sizeof a;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sin6_family == AF_INET6 &&
            ntohs(a.sin6_port) == port) {
            found = fd;
        } else {
            ::close(fd);
        }
    }
    if (fds != nullptr) ::closedir(fds);
    ::close(pidfd);
    return found;
}

// A failed read is logged with the system's reason, and the next read
// follows. The failure is a real one: with IPV6_RECVERR set on the
// listening socket (from here, through a copy of it), a port unreachable
// that comes back for a reply fails the socket's next read with
// ECONNREFUSED, once.
TEST_F(Responder, FailedReadIsLoggedAndTheNextRequestIsAnswered) {
    std::string why;
    int listening = socketOf(process_->pid(), port_, why);
    if (listening < 0) GTEST_SKIP() << "cannot reach the responder's socket: " << why;
    int on = 1;
    ASSERT_EQ(::setsockopt(listening, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on), 0) << std::strerror(errno);
    ::close(listening);

    // A socket connected elsewhere takes no datagram from the responder:
    // the reply to what it sends meets a port unreachable.
    int deaf = -1;
    host_.here([&] { deaf = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    ASSERT_GE(deaf, 0);
    sockaddr_in6 elsewhere{};
    elsewhere.sin6_family = AF_INET6;
    elsewhere.sin6_addr = in6addr_loopback;
    elsewhere.sin6_port = htons(1);
    ASSERT_EQ(::connect(deaf, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
    sockaddr_in6 responder = elsewhere;
    responder.sin6_port = htons(port_);
    ASSERT_EQ(::sendto(deaf, "web", 3, 0, reinterpret_cast<sockaddr*>(&responder), sizeof responder), 3);

    std::vector<std::string> err = process_->stderrLines(1, 3000ms);
    ::close(deaf);
    ASSERT_EQ(err.size(), 1u) << "no read failed";
    EXPECT_EQ(withoutStamp(err[0]), "⚠️ 读取 UDP 数据包出错: Connection refused\n");

    std::unique_ptr<UdpClient> client = this->client("::1");
    client->send(port_, "web");
    std::optional<std::string> reply = client->receive(3000ms);
    ASSERT_TRUE(reply) << "the request after the failed read";
    EXPECT_EQ(*reply, expectedReply(*reply));
    EXPECT_EQ(process_->stderrLines(2, 300ms), err) << "one failed read for one port unreachable";
}

// The same responder with its stdout as a packet-mode pipe, so a console
// line written in pieces shows. Each unread packet holds a slot of the pipe
// (16 by default) and a full pipe stops the responder, so only a short test
// reads it this way.
class ResponderWritingPackets : public Responder {
protected:
    ResponderWritingPackets() { stdoutPipe_ = StdoutPipe::Packets; }
};

TEST_F(ResponderWritingPackets, EachConsoleLineIsOneWrite) {
    // Another writer to the same pipe or journal could land between the
    // pieces of a line written in two writes.
    std::unique_ptr<UdpClient> client = this->client();
    client->send(port_, "web");
    ASSERT_TRUE(client->receive(3000ms));
    std::vector<std::string> lines = process_->stdoutLines(startup_.size() + 1);
    ASSERT_EQ(lines.size(), startup_.size() + 1);
    EXPECT_EQ(process_->stdoutPackets(), lines) << "one write(2) per report line and per 📡 line";
}

TEST_F(Responder, ReplyComesFromTheListeningPort) {
    // A client that only accepts datagrams from the responder's port.
    int fd = -1;
    host_.here([&] { fd = ::socket(AF_INET, SOCK_DGRAM, 0); });
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, "web", 3, 0), 3);
    char buf[64];
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    std::string reply(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(reply, expectedReply(reply));
}

TEST_F(Responder, ServiceDownIsLoggedAndNotAnswered) {
    std::unique_ptr<UdpClient> client = this->client();
    EXPECT_FALSE(answeredBeforeMarker(*client, "db"));
    EXPECT_FALSE(answeredBeforeMarker(*client, "far"));
    std::vector<std::string> err = process_->stderrLines(2);
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(withoutStamp(err[0]),
              "🔌 收到请求 [db]，但本地业务端口 [" + std::to_string(downPort_) + "] 未启动，已忽略回复\n");
    EXPECT_EQ(withoutStamp(err[1]), "🔌 收到请求 [far]，但本地业务端口 [70000] 未启动，已忽略回复\n");
}

TEST_F(Responder, ServiceStateIsProbedAfresh) {
    std::unique_ptr<UdpClient> client = this->client();
    std::uint16_t webPort = service_->port();
    client->send(port_, "web");
    ASSERT_TRUE(client->receive(3000ms));
    EXPECT_EQ(service_->acceptAll(1000ms), 1);

    service_->close();
    client->send(port_, "web");
    EXPECT_FALSE(client->receive(500ms)) << "answered although the service is down";
    std::vector<std::string> err = process_->stderrLines(1);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(withoutStamp(err[0]),
              "🔌 收到请求 [web]，但本地业务端口 [" + std::to_string(webPort) + "] 未启动，已忽略回复\n");

    std::unique_ptr<TcpListener> again;
    host_.here([&] { again = std::make_unique<TcpListener>(webPort); });
    client->send(port_, "web");
    std::optional<std::string> reply = client->receive(3000ms);
    ASSERT_TRUE(reply) << "not answered after the service came back";
    EXPECT_EQ(*reply, expectedReply(*reply));
}

TEST(ServiceProbe, ConnectionAttemptsThatGetNoAnswerCountAsDownAfter200ms) {
    // A listener whose accept queue is full drops further SYNs, so the
    // probe waits for its limit.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    ::usleep(100000);

    TempDir dir;
    std::uint16_t port = freeUdpPort();
    std::uint16_t stuck = ntohs(a.sin_port);
    dir.write("config.yaml", configText(port, "  stuck: " + std::to_string(stuck) + "\n"));
    Process p(programCommand(pelorinBinary()), dir.path());
    ASSERT_EQ(p.stdoutLinesUntil(kSeparator).back(), kSeparator);

    UdpClient client;
    auto start = std::chrono::steady_clock::now();
    client.send(port, "stuck");
    std::vector<std::string> err = p.stderrLines(1, 3000ms);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(withoutStamp(err[0]),
              "🔌 收到请求 [stuck]，但本地业务端口 [" + std::to_string(stuck) + "] 未启动，已忽略回复\n");
    EXPECT_GE(waited, 190ms) << "gave up before the probe's limit";
    EXPECT_LT(waited, 1500ms) << "the probe is bounded by 200 ms";
    EXPECT_FALSE(client.receive(100ms));
    for (int c : fillers) ::close(c);
    ::close(listener);
}

TEST(ServiceProbe, ConnectionThatMeetsItselfIsNoService) {
    if (!canUseNetns()) GTEST_SKIP() << "needs root and `ip netns` to narrow the ephemeral ports of a namespace";
    // With one ephemeral port P and nothing listening on P, a connection to
    // 127.0.0.1:P leaves from P and meets itself (TCP simultaneous open): it
    // is established, yet no service is there.
    const std::string only = "40000";
    Namespaces namespaces;  // deleted last, after the process below
    std::string netns = namespaces.add("self");
    run("ip netns exec " + netns + " sysctl -q -w net.ipv4.ip_local_port_range='" + only + " " + only + "'");
    TempDir dir;
    dir.write("config.yaml", configText(9999, "  alone: " + only + "\n"));
    Process p(programCommandInNetns(netns, pelorinBinary()), dir.path());
    std::vector<std::string> startup = p.stdoutLinesUntil(kSeparator);
    ASSERT_FALSE(startup.empty());
    ASSERT_EQ(startup.back(), kSeparator) << p.stderrText();

    std::unique_ptr<UdpClient> client;
    ASSERT_TRUE(inNetns(netns, [&] { client = std::make_unique<UdpClient>(); }));
    client->send(9999, "alone");
    EXPECT_FALSE(client->receive(500ms)) << "answered: a connection to itself taken for a service";
    std::vector<std::string> err = p.stderrLines(1, 3000ms);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(withoutStamp(err[0]), "🔌 收到请求 [alone]，但本地业务端口 [" + only + "] 未启动，已忽略回复\n");
}

TEST_F(Responder, ClosedStdoutEndsProcessBySigpipeOnNextConsoleLine) {
    process_->closeStdout();
    std::unique_ptr<UdpClient> client = this->client();
    client->send(port_, "nope");  // no console line: the process lives on
    client->send(port_, "db");    // a log line only
    ASSERT_EQ(process_->stderrLines(1).size(), 1u);
    EXPECT_TRUE(process_->running());

    client->send(port_, "web");
    std::optional<int> status = process_->wait(5000ms);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
}

}  // namespace
