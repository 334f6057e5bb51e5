// pelorin-check: loads a configuration file exactly as pelorin does at start
// and says whether pelorin would start with it: the UDP port and the service
// table, or the faults that would stop pelorin; and warnings about what loads
// but cannot work.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check/capped_read.h"
#include "check/diagnose.h"
#include "check/format.h"
#include "check/options.h"
#include "config_load.h"
#include "core/wire.h"
#include "sys/sys.h"
#include "sys/write_all.h"

namespace {

// The exit statuses are promised to scripts by the last paragraph of kUsage; change both together.
constexpr int kStarts = 0;
constexpr int kDoesNotStart = 1;
constexpr int kBadUsage = 2;
constexpr int kWriteFailed = 3;

constexpr std::string_view kUsage =
    "Usage: pelorin-check [OPTIONS] [FILE]\n"
    "Loads FILE (default: config.yaml in the working directory; - for standard\n"
    "input, at most 1 MiB) exactly as pelorin loads its config.yaml at start,\n"
    "and says whether pelorin would start with it: the UDP port and the\n"
    "service table in file order, or each fault that would stop pelorin, as\n"
    "FILE:LINE: error: lines on standard error. Warnings (FILE:LINE: warning:)\n"
    "name what loads but cannot work or is passed over: a port pelorin cannot\n"
    "use, a word that no request can match or that answers empty requests,\n"
    "an unknown key, a null key, a later document.\n"
    "The host is not checked: a port in use, or below 1024 without the\n"
    "privilege, still stops pelorin.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    print the faults only\n"
    "  -j, --json     print one JSON document on standard output instead\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when pelorin would start with the file, 1 when it would\n"
    "not, 2 for bad usage, 3 when standard output cannot be written.\n";

/// Standard output carries the report; a report that cannot be written is
/// an outcome of its own, told on standard error.
int writeReport(std::string_view text, int status) {
    // writeAll gives 0 or an errno value. A failed write replaces the status passed in, so even a
    // file that does not start then exits with 3. The result of the write to standard error is
    // dropped, as there is nowhere left to tell of it.
    if (int err = writeAll(STDOUT_FILENO, text); err != 0) {
        writeAll(STDERR_FILENO, std::string("pelorin-check: write standard output: ") + std::strerror(err) + "\n");
        return kWriteFailed;
    }
    return status;
}

LoadedConfig loadStandardInput() {
    Result<std::string> bytes = readCapped("standard input", kMaxStandardInput, [](char* into, std::size_t capacity) {
        ssize_t n = ::read(STDIN_FILENO, into, capacity);
        return n < 0 ? StreamChunk{0, errno} : StreamChunk{static_cast<std::size_t>(n), 0};
    });
    if (!bytes) return LoadFailure{LoadStep::Read, StoppingFault{Fault{std::nullopt, bytes.error()}}};
    return loadConfigBytes(*bytes);
}

// Parses the arguments, loads, diagnoses, then prints in the chosen form. Bad usage, help and
// version return before any input is touched.
int run(int argc, char** argv) {
    Result<CheckOptions> parsed = parseCheckArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        writeAll(STDERR_FILENO,
                 "pelorin-check: " + parsed.error() + "\nTry 'pelorin-check --help' for more information.\n");
        return kBadUsage;
    }
    const CheckOptions& options = *parsed;
    if (options.action == CheckAction::Help) return writeReport(kUsage, kStarts);
    if (options.action == CheckAction::Version) return writeReport("pelorin-check " PELORIN_VERSION "\n", kStarts);

    const std::string file = inputName(options.input);
    LoadedConfig loaded = options.input.kind == CheckInput::Kind::StandardInput
                              ? loadStandardInput()
                              : loadConfigFile(options.input.path.c_str());
    std::vector<Diagnostic> diagnostics = diagnose(loaded, kMaxRequestSize);
    const int status = startsPelorin(diagnostics) ? kStarts : kDoesNotStart;
    // Points into `loaded`, which must therefore outlive the reports below; null when the load
    // failed.
    const DecodedConfig* decoded = std::get_if<DecodedConfig>(&loaded);

    switch (options.form) {
        case OutputForm::Json:
            // JSON goes to standard output whatever the verdict, so a script gets a document for a
            // file that does not start as well.
            return writeReport(reportJson(file, decoded ? &decoded->config : nullptr, diagnostics), status);
        case OutputForm::Quiet:
            // The status was settled from the full list above; dropping warnings affects only what
            // is printed. A file with nothing but warnings prints nothing and exits with 0.
            std::erase_if(diagnostics, [](const Diagnostic& d) { return d.severity != Severity::Error; });
            writeAll(STDERR_FILENO, diagnosticsText(file, diagnostics));
            return status;
        case OutputForm::Text:
            break;
    }
    // A file that does not start gets no table, and its warnings are printed among the errors.
    if (status != kStarts) {
        writeAll(STDERR_FILENO, diagnosticsText(file, diagnostics));
        return status;
    }
    // `decoded` is used without a test: a status of kStarts means no error was found, which relies
    // on a failed load giving at least one error. The table goes out before the warnings, and they
    // are still written when the table could not be; only the table's write decides the exit
    // status.
    int written = writeReport(loadsText(file, decoded->config), status);
    writeAll(STDERR_FILENO, diagnosticsText(file, diagnostics));
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The load catches its own; this is the report of a huge table.
        writeAll(STDERR_FILENO, "pelorin-check: out of memory\n");
        // Running out of memory shares status 1 with a file that does not start; the message on
        // standard error tells the two apart.
        return kDoesNotStart;
    }
}
