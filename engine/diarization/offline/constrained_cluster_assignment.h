#pragma once

#include <cstdint>
#include <vector>

namespace corvenna {

// Assigns the embeddings of each chunk to clusters so that no two local speakers of one chunk share one.
struct ConstrainedClusterAssignment {
    // scores: one row of cluster scores (higher is closer) per embedding; chunkIndices: the chunk of each.
    // One cluster per embedding, −2 for one left without (more local speakers than clusters). Throws
    // std::invalid_argument when the two lists differ in length or the rows in width.
    static std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                            const std::vector<std::int64_t>& chunkIndices);
};

} // namespace corvenna
