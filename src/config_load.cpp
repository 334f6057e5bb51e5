#include "config_load.h"

#include <new>
#include <string>
#include <utility>

#include "sys/sys.h"

namespace {

/// A fault with no line: the file could not be read, or memory ran out.
LoadedConfig failed(LoadStep step, std::string reason) {
    return LoadFailure{step, StoppingFault{Fault{std::nullopt, std::move(reason)}}};
}

}  // namespace

LoadedConfig loadConfigFile(const char* name) {
    // The file's bytes are gone by the time the handler runs, so the fault
    // text has memory to be written in.
    try {
        Result<std::string> bytes = readWholeFile(name);
        if (!bytes) return failed(LoadStep::Read, bytes.error());
        return loadConfigBytes(*bytes);
    } catch (const std::bad_alloc&) {
        return failed(LoadStep::Read, std::string("read ") + name + ": out of memory");
    }
}

LoadedConfig loadConfigBytes(std::string_view bytes) {
    // As above: the document is gone by the time the handler runs.
    try {
        DecodeOutcome decoded = decodeConfigWithFaults(bytes);
        if (auto* faults = std::get_if<ConfigFaults>(&decoded))
            return LoadFailure{LoadStep::Decode, std::move(*faults)};
        return std::move(std::get<DecodedConfig>(decoded));
    } catch (const std::bad_alloc&) {
        return failed(LoadStep::Decode, "out of memory");
    }
}
