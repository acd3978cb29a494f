#pragma once

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// Projects 256-value speaker embeddings into the 128-value PLDA rho space with the "PldaRho" model
// ("embeddings" [n, 256] in, "rho" [n, 128] out), at most 32 per model call, and carries the PLDA psi
// vector. A value: copies share the model and the buffer pool.
class PLDATransform {
public:
    PLDATransform(std::shared_ptr<platform::neural::Model> pldaRhoModel, std::vector<double> psi);

    // One rho row per embedding, in order. Every embedding must hold 256 values (OfflineDiarizationError
    // invalidConfiguration otherwise, before any model call); an empty list makes no model call. Throws
    // processingFailed when the model gives no "rho" array of n × 128 values, platform::CancellationError
    // once `stop` is requested (before the first batch and between batches); the model's errors pass through.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(std::span<const float> embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two rho rows; 0 for rows of other lengths or a zero row.
    double score(std::span<const double> a, std::span<const double> b) const;

    const std::vector<double>& psi() const { return psi_; }
    const std::vector<double>& phiParameters() const { return psi_; }
    const std::shared_ptr<platform::neural::Model>& pldaRhoModel() const { return pldaRhoModel_; }

    std::int64_t embeddingDimension() const { return embeddingDimension_; }
    std::int64_t rhoDimension() const { return rhoDimension_; }
    std::int64_t maxBatchSize() const { return maxBatchSize_; }

private:
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> embeddings) const;
    void performWarmup() const;

    std::shared_ptr<platform::neural::Model> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
    std::int64_t embeddingDimension_ = 256;
    std::int64_t rhoDimension_ = 128;
    std::int64_t maxBatchSize_ = 32;
};

} // namespace corvenna
