#include "engine/diarization/offline/plda_transform.h"

#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

using platform::neural::ElementType;

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

ZeroCopyDiarizerFeatureProvider embeddingsInput(const platform::neural::MultiArrayPtr& array) {
    platform::neural::FeatureMap features;
    features.emplace("embeddings", array);
    return ZeroCopyDiarizerFeatureProvider(std::move(features));
}

} // namespace

PLDATransform::PLDATransform(std::shared_ptr<platform::neural::Model> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)), psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty())
        return {};
    for (const auto& embedding : embeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_) {
            throw OfflineDiarizationError::invalidConfiguration(
                "Expected " + std::to_string(embeddingDimension_) + "-dim embeddings, got " +
                std::to_string(embedding.size()));
        }
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    try {
        performWarmup();
    } catch (const std::exception& e) {
        logger_.debug("PLDA warmup skipped due to error: " + std::string(e.what()));
    }
    checkCancellation(stop);
    const auto count = static_cast<std::int64_t>(embeddings.size());
    for (std::int64_t start = 0; start < count; start += maxBatchSize_) {
        const auto end = std::min(start + maxBatchSize_, count);
        auto batch = transformBatch(
            std::span<const std::vector<float>>(embeddings)
                .subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        std::move(batch.begin(), batch.end(), std::back_inserter(rows));
        if (end < count)
            checkCancellation(stop);
    }
    return rows;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stop) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_) {
        throw OfflineDiarizationError::invalidConfiguration(
            "Expected " + std::to_string(embeddingDimension_) + "-dim embedding, got " +
            std::to_string(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{{embedding.begin(), embedding.end()}}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>>
PLDATransform::transformBatch(std::span<const std::vector<float>> embeddings) const {
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n == 0)
        return {};
    if (n > maxBatchSize_) {
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize_) + ", got " + std::to_string(n));
    }
    auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension_}, ElementType::Float32);
    float* rows = input->data<float>();
    for (std::int64_t j = 0; j < n; ++j)
        std::copy_n(embeddings[static_cast<std::size_t>(j)].begin(), embeddingDimension_,
                    rows + j * embeddingDimension_);
    const auto output = pldaRhoModel_->prediction(embeddingsInput(input));
    const auto rho = output.multiArray("rho");
    // Read through the array's own type and strides; an output too small for n rows is no rho output.
    if (!rho || rho->count() < n * rhoDimension_)
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const auto values = platform::neural::floatValues(*rho);
    std::vector<std::vector<double>> result(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        const auto* row = values.data() + j * rhoDimension_;
        result[static_cast<std::size_t>(j)].assign(row, row + rhoDimension_);
    }
    return result;
}

void PLDATransform::performWarmup() const {
    auto buffer = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" +
                                                        std::to_string(embeddingDimension_),
                                                    {1, embeddingDimension_}, ElementType::Float32);
    platform::neural::fill(*buffer, 0);
    pldaRhoModel_->prediction(embeddingsInput(buffer));
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) const {
    if (static_cast<std::int64_t>(a.size()) != rhoDimension_ || b.size() != a.size())
        return 0;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double denominator = std::sqrt(aa) * std::sqrt(bb);
    return denominator > 0 ? ab / denominator : 0;
}

} // namespace corvenna
