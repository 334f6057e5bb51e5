// How much the config decoder costs over the YAML parse it cannot avoid.

#include <benchmark/benchmark.h>
#include <yaml.h>

#include <time.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/decoder.h"

namespace {

constexpr int kServices = 10000;

/// A config.yaml as a large site might write one: block style, a comment
/// now and then, magic words of varying length, ports in decimal.
std::string makeConfig() {
    std::string s = "# generated for the benchmark\nserver_port: 5353\nservices:\n";
    for (int i = 0; i < kServices; ++i) {
        if (i % 100 == 0) s += "  # group " + std::to_string(i / 100) + "\n";
        s += "  service-" + std::to_string(i) + (i % 3 == 0 ? "-with-a-longer-name" : "") + ": " +
             std::to_string(1024 + i) + "\n";
    }
    return s;
}

/// Every event of the stream read and dropped: the floor for any decoder.
bool bareParse(const std::string& bytes) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    bool ok = true;
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            break;
        }
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return ok;
}

void BM_BareEventParse(benchmark::State& state) {
    const std::string bytes = makeConfig();
    for (auto _ : state) benchmark::DoNotOptimize(bareParse(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeConfig(benchmark::State& state) {
    const std::string bytes = makeConfig();
    for (auto _ : state) {
        Result<Config> config = decodeConfig(bytes);
        if (!config || config->Services.size() != kServices) {
            state.SkipWithError(config ? "wrong number of services" : config.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(config->ServerPort);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

/// Thread CPU time in seconds: other work on a shared machine does not count.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Both, one after the other in every iteration, so that a slow spell of
/// the machine falls on both alike; the counter is decode time over parse time.
void BM_DecodeOverParse(benchmark::State& state) {
    const std::string bytes = makeConfig();
    double parse = 0;
    double decode = 0;
    for (auto _ : state) {
        double t0 = cpuSeconds();
        benchmark::DoNotOptimize(bareParse(bytes));
        double t1 = cpuSeconds();
        Result<Config> config = decodeConfig(bytes);
        double t2 = cpuSeconds();
        benchmark::DoNotOptimize(config->ServerPort);
        parse += t1 - t0;
        decode += t2 - t1;
    }
    state.counters["ratio"] = parse > 0 ? decode / parse : 0;
}

BENCHMARK(BM_BareEventParse)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_DecodeConfig)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_DecodeOverParse)->Unit(benchmark::kMillisecond)->Repetitions(5);

/// Prints as usual and keeps the median CPU time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
                auto ratio = run.counters.find("ratio");
                if (ratio != run.counters.end()) interleaved_ = ratio->second.value;
            }
        }
    }
    const std::map<std::string, double>& medians() const { return medians_; }
    double interleaved() const { return interleaved_; }

private:
    std::map<std::string, double> medians_;
    double interleaved_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& m = reporter.medians();
    auto parse = m.find("BM_BareEventParse");
    auto decode = m.find("BM_DecodeConfig");
    if (parse != m.end() && decode != m.end() && parse->second > 0) {
        std::printf("decode / bare parse (median CPU time): %.2f\n", decode->second / parse->second);
    }
    if (reporter.interleaved() > 0) {
        std::printf("decode / bare parse (interleaved, median of runs): %.2f\n", reporter.interleaved());
    }
    return 0;
}
