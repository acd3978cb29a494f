#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace corvenna {

// Joins the token ids of two overlapping windows of one recording: prefix followed by suffix without
// everything up to the end of the longest run of ids that the last windowTokens ids of prefix and the first
// windowTokens of suffix share (the first such run, scanning the prefix's tail, then the suffix's head), when
// it holds at least minMatch ids; otherwise prefix followed by the whole suffix. An empty side gives the
// other.
std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                   std::size_t windowTokens, std::size_t minMatch);

} // namespace corvenna
