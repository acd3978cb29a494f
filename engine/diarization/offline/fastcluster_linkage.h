#pragma once

#include <cstddef>
#include <cstdint>

// Centroid-linkage dendrogram of `count` vectors of `dimension` doubles stored row after row. On status 0
// the first 4 × (count − 1) values of `output` hold one row per merge, in merge order: the smaller and the
// larger merged node label (inputs are 0 ... count − 1, merge k makes node count + k), the Euclidean
// distance between the merged centroids and the number of inputs under the new node. Statuses: 1 a null
// pointer or a zero dimension, 2 a size of 2^31 or more, 3 an output shorter than 4 × count − 4, 4 no
// memory, 5 a NaN distance or another standard error, 255 anything else. No exception leaves it, and it
// keeps no state between calls.
extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* input, std::uint64_t count,
                                                              std::uint64_t dimension, double* output,
                                                              std::uint64_t outputLength);
