#pragma once

#include <span>
#include <vector>

// Vector functions the diarizers share.
namespace corvenna::VDSPOperations {

// v divided by its Euclidean norm (by 1e-12 when the norm is at most that); an empty vector as it is.
std::vector<float> l2Normalize(std::span<const float> v);

// ln Σ exp(v[i]) computed around the maximum; −infinity for an empty vector.
float logSumExp(std::span<const float> v);

} // namespace corvenna::VDSPOperations
