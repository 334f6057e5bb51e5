// pelorin_options: how to ask, checked as each value is set.

#include <cstring>
#include <new>

#include "handles.h"

extern "C" pelorin_options* pelorin_options_new(void) { return new (std::nothrow) pelorin_options(); }

extern "C" void pelorin_options_free(pelorin_options* options) { delete options; }

extern "C" int pelorin_options_set_port(pelorin_options* options, unsigned port) {
    if (options == nullptr || port < 1 || port > 65535) return PELORIN_E_ARGUMENT;
    options->options.port = static_cast<std::uint16_t>(port);
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_timeout_ms(pelorin_options* options, unsigned ms) {
    if (options == nullptr || ms < 1 || ms > static_cast<unsigned>(ask::kMaxTimeout.count())) return PELORIN_E_ARGUMENT;
    options->options.timeout = std::chrono::milliseconds(ms);
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_tries(pelorin_options* options, unsigned tries) {
    if (options == nullptr || tries < 1 || tries > static_cast<unsigned>(ask::kMaxTries)) return PELORIN_E_ARGUMENT;
    options->options.tries = static_cast<int>(tries);
    return PELORIN_OK;
}

extern "C" int pelorin_options_add_host(pelorin_options* options, const char* host, int broadcast) {
    if (options == nullptr || host == nullptr || options->options.hosts.size() >= PELORIN_MAX_HOSTS) {
        return PELORIN_E_ARGUMENT;
    }
    std::optional<ask::HostPort> parsed;
    try {
        parsed = ask::parseHostPort(host);
        if (!parsed) return PELORIN_E_ARGUMENT;
        options->options.hosts.reserve(options->options.hosts.size() + 1);
        options->unconnected.reserve(options->options.hosts.size() + 1);
    } catch (const std::bad_alloc&) {
        return PELORIN_E_MEMORY;
    }
    // Both have room: neither push_back can fail now.
    options->options.hosts.push_back(std::move(*parsed));
    options->unconnected.push_back(broadcast != 0);
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_interface(pelorin_options* options, const char* name) {
    if (options == nullptr) return PELORIN_E_ARGUMENT;
    // IFNAMSIZ is 16 on Linux and the BSDs, the NUL included.
    if (name != nullptr && std::strlen(name) > 15) return PELORIN_E_ARGUMENT;
    try {
        options->options.interface = name == nullptr ? "" : name;
    } catch (const std::bad_alloc&) {
        return PELORIN_E_MEMORY;
    }
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_family(pelorin_options* options, int family) {
    if (options == nullptr) return PELORIN_E_ARGUMENT;
    switch (family) {
        case 0:
            options->options.family = ask::Family::Auto;
            break;
        case 4:
            options->options.family = ask::Family::V4;
            break;
        case 6:
            options->options.family = ask::Family::V6;
            break;
        case 46:
            options->options.family = ask::Family::Both;
            break;
        default:
            return PELORIN_E_ARGUMENT;
    }
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_source_port(pelorin_options* options, unsigned port) {
    if (options == nullptr || port > 65535) return PELORIN_E_ARGUMENT;
    options->options.sourcePort = static_cast<std::uint16_t>(port);
    return PELORIN_OK;
}

extern "C" int pelorin_options_set_first(pelorin_options* options, int first) {
    if (options == nullptr) return PELORIN_E_ARGUMENT;
    options->first = first != 0;
    return PELORIN_OK;
}
