#include "config_load.h"

#include <new>
#include <string>
#include <utility>

#include "sys/sys.h"

namespace {

LoadedConfig failed(LoadStep step, std::string fault) {
    LoadedConfig out;
    out.failedStep = step;
    out.faults.list.push_back(std::move(fault));
    return out;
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
        DecodedConfig decoded = decodeConfigWithFaults(bytes);
        LoadedConfig out;
        if (!decoded.config) {
            out.failedStep = LoadStep::Decode;
            out.faults = std::move(decoded.faults);
            return out;
        }
        out.config = std::move(decoded.config);
        out.notes = std::move(decoded.notes);
        return out;
    } catch (const std::bad_alloc&) {
        return failed(LoadStep::Decode, "out of memory");
    }
}
