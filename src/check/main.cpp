// pelorin-check: loads a configuration file exactly as pelorin does at start
// and says whether pelorin would accept it: the UDP port and the service
// table, or the faults that would stop pelorin.

#include <getopt.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check/escape.h"
#include "check/format.h"
#include "check/warnings.h"
#include "core/request.h"
#include "config_load.h"
#include "sys/sys.h"

#ifndef PELORIN_VERSION
#define PELORIN_VERSION "unknown"
#endif

namespace {

constexpr int kLoads = 0;
constexpr int kDoesNotLoad = 1;
constexpr int kBadUsage = 2;

constexpr std::string_view kUsage =
    "Usage: pelorin-check [OPTIONS] [FILE]\n"
    "Loads FILE (default: config.yaml in the working directory) exactly as\n"
    "pelorin loads its config.yaml at start, and prints the UDP port and the\n"
    "service table in file order, or each fault that would stop pelorin.\n"
    "A file that loads may get warnings on standard error: a port pelorin\n"
    "cannot use, or a word that no request can match.\n"
    "\n"
    "Options:\n"
    "  -j, --json     print one JSON document on standard output instead\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when the file loads, 1 when it does not, 2 for bad usage.\n";

// Long options get values apart from every short option, so a long option
// given a value it does not take is told by its own name.
enum LongOnly { kVersion = 256, kJsonLong, kHelpLong };

int usageError(const std::string& message) {
    writeFully(STDERR_FILENO, "pelorin-check: " + message + "\nTry 'pelorin-check --help' for more information.\n");
    return kBadUsage;
}

int run(int argc, char** argv) {
    static const option kOptions[] = {
        {"json", no_argument, nullptr, kJsonLong},
        {"help", no_argument, nullptr, kHelpLong},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    opterr = 0;  // the messages below, the same on every system
    for (;;) {
        int c = getopt_long(argc, argv, "hj", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'j':
            case kJsonLong:
                json = true;
                break;
            case 'h':
            case kHelpLong:
                writeFully(STDOUT_FILENO, kUsage);
                return 0;
            case kVersion:
                writeFully(STDOUT_FILENO, "pelorin-check " PELORIN_VERSION "\n");
                return 0;
            default: {
                // A long option has been stepped over; a short one is named by optopt.
                std::string_view arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
                if (optopt >= kVersion) {
                    return usageError("option \"" + visibleText(arg.substr(0, arg.find('='))) + "\" takes no value");
                }
                if (optopt == 0) return usageError("unknown option \"" + visibleText(arg) + "\"");
                return usageError("unknown option \"-" + visibleText(std::string(1, static_cast<char>(optopt))) + "\"");
            }
        }
    }
    if (argc - optind > 1) return usageError("give at most one FILE");
    const char* file = optind < argc ? argv[optind] : "config.yaml";

    LoadedConfig loaded = loadConfigFile(file);
    if (loaded.config) {
        const std::vector<std::string> warnings = configWarnings(*loaded.config, kMaxRequestSize);
        if (json) {
            writeFully(STDOUT_FILENO, loadsJson(file, *loaded.config, warnings));
        } else {
            writeFully(STDOUT_FILENO, loadsText(file, *loaded.config));
            if (!warnings.empty()) writeFully(STDERR_FILENO, warningsText(file, warnings));
        }
        return kLoads;
    }
    if (json) {
        writeFully(STDOUT_FILENO, faultsJson(file, loaded.faults.list));
    } else {
        writeFully(STDERR_FILENO, faultsText(file, loaded.faults.list));
    }
    return kDoesNotLoad;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The load catches its own; this is the report of a huge table.
        writeFully(STDERR_FILENO, "pelorin-check: out of memory\n");
        return kDoesNotLoad;
    }
}
