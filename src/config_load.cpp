#include "config_load.h"

#include <new>
#include <string>
#include <utility>

#include "sys/sys.h"

LoadedConfig loadConfigFile(const char* name) {
    LoadedConfig out;
    auto failed = [&out](LoadStep step, std::string fault) {
        out.failedStep = step;
        out.faults = ConfigFaults{};
        out.faults.list.push_back(std::move(fault));
        return std::move(out);
    };
    // The file's bytes and the document are gone by the time the handler
    // runs, so the fault text has memory to be written in.
    LoadStep step = LoadStep::Read;
    try {
        Result<std::string> bytes = readWholeFile(name);
        if (!bytes) return failed(LoadStep::Read, bytes.error());
        step = LoadStep::Decode;
        DecodedConfig decoded = decodeConfigWithFaults(*bytes);
        if (!decoded.config) {
            out.failedStep = LoadStep::Decode;
            out.faults = std::move(decoded.faults);
            return out;
        }
        out.config = std::move(decoded.config);
        return out;
    } catch (const std::bad_alloc&) {
        if (step == LoadStep::Read) return failed(step, std::string("read ") + name + ": out of memory");
        return failed(step, "out of memory");
    }
}
