// The lines pelorin-ask prints for a reply, and what it makes of one.

#include <string>

#include "ask.h"
#include "core/escape.h"

namespace ask {

using namespace std::string_literals;

namespace {

// The first number of a dotted IPv4 text that parseReply took.
unsigned firstOctet(std::string_view address) {
    unsigned value = 0;
    for (char c : address.substr(0, address.find('.'))) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

}  // namespace

bool isUsableReply(const Reply& reply) {
    unsigned first = firstOctet(reply.address);
    return reply.port != 0 && first != 0 && first < 224;
}

bool isLoopbackText(std::string_view address) { return firstOctet(address) == 127; }

std::string endpointText(const Endpoint& endpoint) {
    // A colon occurs in IPv6 text only. The brackets keep the address's colons apart from the
    // port's: "::1" and 9999 become "[::1]:9999".
    bool v6 = endpoint.address.find(':') != std::string::npos;
    std::string address = v6 ? "[" + endpoint.address + "]" : endpoint.address;
    return address + ":" + std::to_string(endpoint.port);
}

namespace {

std::string_view placementMark(Placement placement) {
    switch (placement) {
        case Placement::OffSubnet:
            return kOffSubnetMark;
        case Placement::ForeignLoopback:
            return kForeignLoopbackMark;
        default:
            return "";
    }
}

}  // namespace

std::string formatTextLine(const Reply& reply, const Endpoint& responder, Placement placement) {
    std::string line = reply.address + ":" + std::to_string(reply.port) + " from " + endpointText(responder);
    line += placementMark(placement);
    return line + "\n";
}

std::string formatJsonLine(std::string_view word, const Reply& reply, const Endpoint& responder, Placement placement) {
    // The two flags are independent: OffSubnet gives on_subnet false but usable true, while
    // ForeignLoopback gives false for both.
    return "{\"word\":"s + jsonString(word) + ",\"address\":" + jsonString(reply.address) +
           ",\"port\":" + std::to_string(reply.port) + ",\"responder\":" + jsonString(responder.address) +
           ",\"responder_port\":" + std::to_string(responder.port) +
           ",\"on_subnet\":" + (placement == Placement::OnSubnet ? "true" : "false") +
           ",\"usable\":" + (placement == Placement::ForeignLoopback ? "false" : "true") + "}\n";
}

std::string formatAddressLine(const Reply& reply) { return reply.address + ":" + std::to_string(reply.port) + "\n"; }

std::string foreignLoopbackWarning(const Reply& reply, const Endpoint& responder, bool skipped) {
    return "the responder at " + endpointText(responder) + " announced " + reply.address +
           ", a loopback address of its own host: it has no usable IPv4 address" + (skipped ? "; skipped" : "");
}

std::string noReplyWarning(std::string_view word, std::chrono::milliseconds timeout, int skipped, bool hostUnheard) {
    std::string why;
    if (skipped > 0) {
        why = "skipped " + std::to_string(skipped) + (skipped == 1 ? " reply" : " replies") +
              " with a loopback address of another host";
    }
    if (hostUnheard) {
        if (!why.empty()) why += "; ";
        why += "a responder that answers from another address than the one asked is not heard";
    }
    return "no reply to " + quotedWord(word) + " within " + formatSeconds(timeout) +
           (why.empty() ? "" : " (" + why + ")");
}

// The warning carries the same words as the one main sends to standard error, so a program reading
// only the JSON lines learns of the loss too.
std::string formatJsonDropLine(std::uint64_t dropped) {
    return "{\"dropped\":" + std::to_string(dropped) + ",\"warning\":" + jsonString(dropWarning(dropped)) + "}\n";
}

std::string dropWarning(std::uint64_t dropped) {
    return std::to_string(dropped) + (dropped == 1 ? " datagram" : " datagrams") +
           " dropped by this host for want of room in the receive buffer: replies may be missing";
}

}  // namespace ask
