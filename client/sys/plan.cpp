// From an ask's options to the addresses it goes out to.

#include "sys/discover.h"

namespace ask {

Plan planAsk(const Options& options, const std::vector<bool>& unconnected) {
    Plan plan;
    plan.family = options.family;
    Result<std::vector<BroadcastInterface>> listed = listBroadcastInterfaces();
    if (listed) plan.interfaces = std::move(*listed);
    if (!options.hosts.empty()) {
        for (std::size_t i = 0; i < options.hosts.size(); ++i) {
            const HostPort& h = options.hosts[i];
            Result<std::vector<Target>> resolved =
                resolveHost(h.host, static_cast<unsigned>(i + 1), options.family, h.port.value_or(options.port));
            if (!resolved) {
                plan.warnings.push_back(resolved.error());
                continue;
            }
            std::vector<Target>& found = *resolved;
            bool broadcast = options.broadcast || (i < unconnected.size() && unconnected[i]);
            markConnected(found, plan.interfaces, broadcast);
            plan.targets.insert(plan.targets.end(), found.begin(), found.end());
        }
        return plan;
    }
    plan.family = broadcastFamily(options.family, plan.interfaces, options.interface);
    if (!listed) {
        plan.warnings.push_back(listed.error() + "; asking 255.255.255.255 only");
        if (options.family == Family::Auto) plan.family = Family::V4;
    }
    plan.targets = broadcastTargets(plan.interfaces, plan.family, options.port, options.interface);
    return plan;
}

}  // namespace ask
