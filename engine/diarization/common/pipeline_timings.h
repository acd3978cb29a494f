#pragma once

#include "platform/json.h"

#include <map>
#include <string>
#include <string_view>

namespace corvenna {

// Seconds spent per stage of one diarization run, with the two totals derived from them.
struct PipelineTimings {
    PipelineTimings() = default;
    // The totals are computed from the six stage times.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds,
                    double postProcessingSeconds);

    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;  // segmentation + embedding extraction + clustering
    double totalProcessingSeconds = 0; // all six stages

    // Stage name ("Model Compilation", "Audio Loading", "Segmentation", "Embedding Extraction", "Speaker
    // Clustering", "Post Processing") to its per cent of the total; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The slowest stage; ties go to the stage listed first, and a stage whose time is NaN never wins.
    std::string bottleneckStage() const;

    // Every key is required; the totals are read back as stored.
    static PipelineTimings fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace corvenna
