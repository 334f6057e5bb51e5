#include "config/faults.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

std::string faultText(const Fault& fault) {
    if (!fault.line) return fault.reason;
    return "line " + std::to_string(*fault.line) + ": " + fault.reason;
}

GatheredFaults gatherFaults(std::vector<Fault> typeFaults) {
    auto byLineAndReason = [](const Fault& a, const Fault& b) {
        return std::tie(a.line, a.reason) < std::tie(b.line, b.reason);
    };
    std::sort(typeFaults.begin(), typeFaults.end(), byLineAndReason);
    typeFaults.erase(std::unique(typeFaults.begin(), typeFaults.end()), typeFaults.end());
    return GatheredFaults{std::move(typeFaults)};
}

std::vector<Fault> listFaults(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return {stop->fault};
    return std::get<GatheredFaults>(faults).faults;
}

std::string describeFaults(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return faultText(stop->fault);
    const std::vector<Fault>& gathered = std::get<GatheredFaults>(faults).faults;
    std::size_t n = gathered.size();
    std::string out = std::to_string(n) + (n == 1 ? " fault" : " faults") + " in config.yaml:";
    for (const Fault& f : gathered) out += "\n  " + faultText(f);
    return out;
}
