// lib_ask: asks through libpelorin, as a program that links it does.
//
//   lib_ask --first --word W --host H[:P] [--count N] [--timeout-ms T]
//       N asks in a row, each a pelorin_find of its own (sockets opened,
//       question sent, first answer read, sockets closed); prints
//       runs= ok= p50_us= p90_us= p99_us= (ok: the calls that got an answer;
//       the times of those)
//   lib_ask --all --word W [--host H[:P]] [--timeout-ms T] [--tries N] [--family F]
//       one pelorin_find_all_dropped, a broadcast when no host is given;
//       prints listed= dropped= result=

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelorin.h"

namespace {

std::int64_t nowMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t percentile(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int count(const pelorin_answer*, void* user) {
    ++*static_cast<unsigned*>(user);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: lib_ask --first --word W --host H[:P] [--count N] [--timeout-ms T]\n"
                 "       lib_ask --all --word W [--host H[:P]] [--timeout-ms T] [--tries N] [--family F]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool first = false, all = false;
    std::string word;
    std::vector<std::string> hosts;
    long asks = 100, timeoutMs = 1000, tries = 0, family = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        if (a == "--first") {
            first = true;
        } else if (a == "--all") {
            all = true;
        } else if (a == "--word" && value) {
            word = argv[++i];
        } else if (a == "--host" && value) {
            hosts.emplace_back(argv[++i]);
        } else if (a == "--count" && value) {
            asks = std::atol(argv[++i]);
        } else if (a == "--timeout-ms" && value) {
            timeoutMs = std::atol(argv[++i]);
        } else if (a == "--tries" && value) {
            tries = std::atol(argv[++i]);
        } else if (a == "--family" && value) {
            family = std::atol(argv[++i]);
        } else {
            return usage();
        }
    }
    if (first == all || word.empty() || (first && hosts.empty()) || asks < 1) return usage();

    pelorin_options* options = pelorin_options_new();
    if (options == nullptr) return 1;
    int r = pelorin_options_set_timeout_ms(options, static_cast<unsigned>(timeoutMs));
    if (r == PELORIN_OK && tries > 0) r = pelorin_options_set_tries(options, static_cast<unsigned>(tries));
    if (r == PELORIN_OK && family >= 0) r = pelorin_options_set_family(options, static_cast<int>(family));
    for (const std::string& h : hosts)
        if (r == PELORIN_OK) r = pelorin_options_add_host(options, h.c_str(), 0);
    if (r != PELORIN_OK) {
        std::fprintf(stderr, "lib_ask: options: %s\n", pelorin_strerror(r));
        pelorin_options_free(options);
        return 2;
    }

    if (first) {
        std::vector<std::int64_t> took;
        long answered = 0;
        for (long n = 0; n < asks; ++n) {
            char address[PELORIN_ADDRESS_SIZE];
            unsigned port = 0;
            std::int64_t start = nowMicros();
            r = pelorin_find(word.c_str(), options, address, sizeof address, &port);
            if (r == PELORIN_OK) {
                took.push_back(nowMicros() - start);
                ++answered;
            }
        }
        std::printf("runs=%ld ok=%ld p50_us=%lld p90_us=%lld p99_us=%lld\n", asks, answered,
                    static_cast<long long>(percentile(took, 0.5)), static_cast<long long>(percentile(took, 0.9)),
                    static_cast<long long>(percentile(took, 0.99)));
    } else {
        unsigned listed = 0;
        std::uint64_t dropped = 0;
        r = pelorin_find_all_dropped(word.c_str(), options, count, &listed, &dropped);
        std::printf("listed=%u dropped=%llu result=%d\n", listed, static_cast<unsigned long long>(dropped), r);
    }
    pelorin_options_free(options);
    return 0;
}
