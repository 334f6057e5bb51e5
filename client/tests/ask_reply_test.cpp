#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ask.h"

namespace {

using ask::Endpoint;
using ask::Reply;

TEST(ParseReply, Samples) {
    using namespace std::string_view_literals;
    struct Case {
        // A view with its own length, so the row with the sv suffix keeps its zero byte. Without
        // the suffix the length would end at that byte, and the row would hold a valid reply.
        std::string_view payload;
        std::optional<Reply> reply;
    } cases[] = {
        {"SERVER_IP:192.168.1.20:22", Reply{"192.168.1.20", 22}},
        {"SERVER_IP:127.0.0.1:8080", Reply{"127.0.0.1", 8080}},
        {"SERVER_IP:0.0.0.0:0", Reply{"0.0.0.0", 0}},
        {"SERVER_IP:255.255.255.255:65535", Reply{"255.255.255.255", 65535}},
        {"SERVER_IP:10.0.0.1:22\n", std::nullopt},    // no line end in a reply
        {"SERVER_IP:10.0.0.1:22\0"sv, std::nullopt},  // nor a zero byte
        {"SERVER_IP:10.0.0.1:65536", std::nullopt},
        {"SERVER_IP:10.0.0.1:-1", std::nullopt},
        {"SERVER_IP:10.0.0.1:022", std::nullopt},
        {"SERVER_IP:10.0.0.1:", std::nullopt},
        {"SERVER_IP:10.0.0.1", std::nullopt},
        {"SERVER_IP:10.0.0:22", std::nullopt},
        {"SERVER_IP:10.0.0.1.2:22", std::nullopt},
        {"SERVER_IP:10.0.0.256:22", std::nullopt},
        {"SERVER_IP:10.0.0.01:22", std::nullopt},
        {"SERVER_IP:10..0.1:22", std::nullopt},
        {"SERVER_IP:::1:22", std::nullopt},
        {"SERVER_IP: 10.0.0.1:22", std::nullopt},
        {"server_ip:10.0.0.1:22", std::nullopt},
        {"SERVER_IP10.0.0.1:22", std::nullopt},
        {"", std::nullopt},
        {"ssh", std::nullopt},
    };
    for (const Case& c : cases) {
        // Copied into a string so that a failure prints the payload escaped and at full length.
        EXPECT_EQ(ask::parseReply(c.payload), c.reply) << testing::PrintToString(std::string(c.payload));
    }
}

// An IPv6 address gets brackets, zone included, because its own colons would otherwise run into
// the port.
TEST(EndpointText, Samples) {
    EXPECT_EQ(ask::endpointText(Endpoint{"192.0.2.7", 9999}), "192.0.2.7:9999");
    EXPECT_EQ(ask::endpointText(Endpoint{"::1", 9999}), "[::1]:9999");
    EXPECT_EQ(ask::endpointText(Endpoint{"fe80::1%eth0", 7}), "[fe80::1%eth0]:7");
}

// A reply that parses but names nothing to connect to counts as none.
TEST(IsUsableReply, Samples) {
    // The rows sit on the borders: a first part from 1 to 223 is usable with a port other than 0,
    // while 0, 224 and everything above are not.
    struct Case {
        Reply reply;
        bool usable;
    } cases[] = {
        {{"192.168.1.20", 22}, true},     {{"127.0.0.1", 8080}, true},  // usable here; placementOf tells whose loopback
        {{"1.0.0.0", 1}, true},           {{"223.255.255.255", 65535}, true}, {{"192.168.1.20", 0}, false},
        {{"0.0.0.0", 0}, false},          {{"0.0.0.0", 80}, false},           {{"0.1.2.3", 80}, false},
        {{"255.255.255.255", 80}, false}, {{"224.0.0.1", 80}, false},         {{"239.255.255.250", 1900}, false},
        {{"240.0.0.1", 80}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::isUsableReply(c.reply), c.usable) << c.reply.address << ":" << c.reply.port;
    }
}

// A reply on a local subnet gets no mark. The responder is written in endpoint form, so an IPv6
// one has brackets here.
TEST(FormatTextLine, Whole) {
    using ask::Placement;
    EXPECT_EQ(ask::formatTextLine(Reply{"192.168.1.20", 22}, Endpoint{"192.168.1.20", 9999}, Placement::OnSubnet),
              "192.168.1.20:22 from 192.168.1.20:9999\n");
    EXPECT_EQ(ask::formatTextLine(Reply{"10.0.0.5", 8080}, Endpoint{"fe80::5%br0", 9999}, Placement::OnSubnet),
              "10.0.0.5:8080 from [fe80::5%br0]:9999\n");
    // The mark comes after the fields, so `cut -d' ' -f1` still gives IP:PORT.
    EXPECT_EQ(ask::formatTextLine(Reply{"192.168.77.1", 80}, Endpoint{"fe80::5%e1", 9999}, Placement::OffSubnet),
              "192.168.77.1:80 from [fe80::5%e1]:9999 (not on a local subnet)\n");
    EXPECT_EQ(ask::formatTextLine(Reply{"127.0.0.1", 8080}, Endpoint{"fe80::5%e1", 9999}, Placement::ForeignLoopback),
              "127.0.0.1:8080 from [fe80::5%e1]:9999 (loopback of another host: no usable IPv4 address)\n");
}

// The placement becomes two flags: on_subnet is true for OnSubnet alone, and usable is false only
// for a foreign loopback, so an address off the subnet still counts as usable. Unlike the text
// line, the responder's address stands without brackets, because its port has a field of its own.
TEST(FormatJsonLine, Whole) {
    using ask::Placement;
    EXPECT_EQ(
        ask::formatJsonLine("ssh", Reply{"192.168.1.20", 22}, Endpoint{"192.168.1.20", 9999}, Placement::OnSubnet),
        R"({"word":"ssh","address":"192.168.1.20","port":22,"responder":"192.168.1.20",)"
        R"("responder_port":9999,"on_subnet":true,"usable":true})"
        "\n");
    EXPECT_EQ(
        ask::formatJsonLine("printer \"queue\"", Reply{"10.0.0.5", 631}, Endpoint{"::1", 7}, Placement::OffSubnet),
        R"({"word":"printer \"queue\"","address":"10.0.0.5","port":631,"responder":"::1",)"
        R"("responder_port":7,"on_subnet":false,"usable":true})"
        "\n");
    // A byte that is no UTF-8 is carried as \udcNN, as pelorin-check writes it.
    EXPECT_EQ(ask::formatJsonLine("w\xff\x1b", Reply{"127.0.0.1", 8080}, Endpoint{"198.18.0.2", 9999},
                                  Placement::ForeignLoopback),
              R"({"word":"w\udcff\u001b","address":"127.0.0.1","port":8080,"responder":"198.18.0.2",)"
              R"("responder_port":9999,"on_subnet":false,"usable":false})"
              "\n");
}

// The line holds nothing but address and port, so a script can take it whole.
TEST(FormatAddressLine, Whole) { EXPECT_EQ(ask::formatAddressLine(Reply{"192.168.1.20", 22}), "192.168.1.20:22\n"); }

// Warnings carry no line end of their own, while the JSON form of the drop warning is a complete
// line.
TEST(Warnings, Texts) {
    // The last argument tells whether the reply was passed over; true adds "; skipped" to the same
    // sentence.
    EXPECT_EQ(ask::foreignLoopbackWarning(Reply{"127.0.0.1", 8080}, Endpoint{"198.18.0.2", 9999}, false),
              "the responder at 198.18.0.2:9999 announced 127.0.0.1, a loopback address of its own host: it has no "
              "usable IPv4 address");
    EXPECT_EQ(ask::foreignLoopbackWarning(Reply{"127.0.0.1", 8080}, Endpoint{"fe80::2%e1", 9999}, true),
              "the responder at [fe80::2%e1]:9999 announced 127.0.0.1, a loopback address of its own host: it has "
              "no usable IPv4 address; skipped");
    // One datagram needs the singular; the JSON line below covers the plural with 339.
    EXPECT_EQ(ask::dropWarning(1),
              "1 datagram dropped by this host for want of room in the receive buffer: replies may be missing");
    // The count appears twice, as a number for programs and inside the warning text for people.
    EXPECT_EQ(ask::formatJsonDropLine(339),
              R"({"dropped":339,"warning":"339 datagrams dropped by this host for want of room in the receive )"
              R"(buffer: replies may be missing"})"
              "\n");
}

// What an ask without a reply says: the replies --address passed over come
// first, since a host that sent one was heard.
TEST(NoReplyWarning, Texts) {
    using namespace std::chrono_literals;
    const struct {
        int skipped;
        bool hostUnheard;
        const char* text;
    } cases[] = {
        {0, false, "no reply to \"web\" within 0.5 s"},
        {0, true,
         "no reply to \"web\" within 0.5 s (a responder that answers from another address than the one asked is not "
         "heard)"},
        {1, false, "no reply to \"web\" within 0.5 s (skipped 1 reply with a loopback address of another host)"},
        {3, false, "no reply to \"web\" within 0.5 s (skipped 3 replies with a loopback address of another host)"},
        {1, true,
         "no reply to \"web\" within 0.5 s (skipped 1 reply with a loopback address of another host; a responder "
         "that answers from another address than the one asked is not heard)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask::noReplyWarning("web", 500ms, c.skipped, c.hostUnheard), c.text)
            << c.skipped << " skipped, host unheard " << c.hostUnheard;
    }
    EXPECT_EQ(ask::noReplyWarning("w\x1b", 2000ms, 0, false), "no reply to \"w\\x1B\" within 2 s");
}

}  // namespace
