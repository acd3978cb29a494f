#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvenna {

// Every tunable value of the offline diarizer, in seven sections with one preset each. Plain values;
// validate() checks them before a run.
struct OfflineDiarizerConfig {
    // Whether an embedding may be reused instead of recomputed: maskSimilarity reuses the previous embedding
    // of the same local speaker when the cosine of the two masks is at least the threshold.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        float threshold = 0; // maskSimilarity only

        static EmbeddingSkipStrategy maskSimilarity(float threshold) {
            return {Kind::maskSimilarity, threshold};
        }
        static EmbeddingSkipStrategy none() { return {}; }
    };

    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;  // seconds; applied by reconstruction
        double minDurationOff = 0.0; // seconds; applied by reconstruction
        double stepRatio = 0.2;      // hop between windows as a share of the window
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static Segmentation community() { return {}; }
    };

    struct Embedding {
        std::int64_t batchSize = 32; // embeddings per embedding and PLDA batch, at most 32
        bool excludeOverlap = true;  // drop frames where several local speakers talk from a speaker's mask
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
    };

    struct Clustering {
        double threshold = 0.6; // distance at which the agglomerative dendrogram is cut
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers = std::nullopt;
        std::optional<std::int64_t> maxSpeakers = std::nullopt;
        std::optional<std::int64_t> numSpeakers = std::nullopt;
        bool constrainedAssignment = true; // no two local speakers of a chunk share a cluster

        static Clustering community() { return {}; }
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1; // same-speaker turns closer than this merge
        bool exclusiveSegments = true;      // trim turns so that no two overlap

        static PostProcessing community() { return {}; }
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
    };

    struct Export {
        std::optional<std::string> embeddingsPath = std::nullopt; // none: no export

        static Export none() { return {}; }
    };

    // The single-level names, mapped onto the sections; unnamed fields keep their defaults.
    struct FlatValues {
        double clusteringThreshold = 0.6;
        double Fa = 0.07;
        double Fb = 0.8;
        double windowDuration = 10.0;
        std::int64_t sampleRate = 16000;
        double segmentationStepRatio = 0.2;
        std::int64_t embeddingBatchSize = 32;
        bool embeddingExcludeOverlap = true;
        EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
        double minSegmentDuration = 1.0;
        double minGapDuration = 0.1;
        bool exclusiveSegments = true;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        double segmentationMinDurationOn = 0.0;
        double segmentationMinDurationOff = 0.0;
        std::int64_t maxVBxIterations = 20;
        double convergenceTolerance = 0.0001;
        std::optional<std::string> embeddingExportPath = std::nullopt;
    };

    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                          Export exportSettings, bool exposeChunkEmbeddings);
    explicit OfflineDiarizerConfig(const FlatValues& flat);

    static OfflineDiarizerConfig defaults() { return {}; }

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportSettings; // "export" in the settings' own names
    bool exposeChunkEmbeddings = false;

    // The flat names, reading and writing the section fields.
    double& clusteringThreshold() { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }

    // windowDurationSeconds × sampleRate, truncated (160000 by default). Throws OfflineDiarizationError
    // invalidConfiguration when the product is not finite or does not fit 64 bits.
    std::int64_t samplesPerWindow() const;
    // samplesPerWindow × stepRatio, truncated, at least 1 (32000 by default).
    std::int64_t samplesPerStep() const;

    // A copy with these bounds and no exact count; neither validates.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min,
                                       std::optional<std::int64_t> max) const;
    // A copy with this exact count and no bounds.
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError (invalidConfiguration or invalidBatchSize) for the first rule broken, in
    // a fixed order; a NaN always breaks its rule.
    void validate() const;
};

} // namespace corvenna
