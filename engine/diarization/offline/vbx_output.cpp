#include "engine/diarization/offline/vbx_output.h"

#include <set>

namespace corvenna {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty())
        return numClusters;
    std::int64_t active = 0;
    for (const double weight : pi)
        active += weight > activeClusterEpsilon ? 1 : 0;
    return active;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> winners;
    for (const auto& row : gamma) {
        if (row.empty())
            continue;
        std::size_t best = 0;
        for (std::size_t s = 1; s < row.size(); ++s) {
            if (row[s] > row[best])
                best = s;
        }
        winners.insert(best);
    }
    return winners.empty() ? activeClusterCount() : static_cast<std::int64_t>(winners.size());
}

} // namespace corvenna
