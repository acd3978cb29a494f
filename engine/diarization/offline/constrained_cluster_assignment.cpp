#include "engine/diarization/offline/constrained_cluster_assignment.h"

#include "engine/diarization/common/hungarian_assignment.h"

#include <map>
#include <stdexcept>

namespace corvenna {

std::vector<std::int64_t>
ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                     const std::vector<std::int64_t>& chunkIndices) {
    if (scores.size() != chunkIndices.size())
        throw std::invalid_argument("ConstrainedClusterAssignment: one chunk index per score row is needed");
    std::vector<std::int64_t> assignments(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < chunkIndices.size(); ++i)
        groups[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : groups) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (const auto i : members)
            rows.push_back(scores[i]);
        const auto answer = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (answer[k] >= 0)
                assignments[members[k]] = answer[k];
        }
    }
    return assignments;
}

} // namespace corvenna
