#include "engine/diarization/common/pipeline_timings.h"

#include <array>
#include <utility>

namespace corvenna {
namespace {

std::array<std::pair<std::string_view, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

} // namespace

PipelineTimings::PipelineTimings(double modelCompilationSecondsValue, double audioLoadingSecondsValue,
                                 double segmentationSecondsValue, double embeddingExtractionSecondsValue,
                                 double speakerClusteringSecondsValue, double postProcessingSecondsValue)
    : modelCompilationSeconds(modelCompilationSecondsValue), audioLoadingSeconds(audioLoadingSecondsValue),
      segmentationSeconds(segmentationSecondsValue),
      embeddingExtractionSeconds(embeddingExtractionSecondsValue),
      speakerClusteringSeconds(speakerClusteringSecondsValue),
      postProcessingSeconds(postProcessingSecondsValue),
      totalInferenceSeconds((segmentationSecondsValue + embeddingExtractionSecondsValue) +
                            speakerClusteringSecondsValue),
      totalProcessingSeconds(
          ((((modelCompilationSecondsValue + audioLoadingSecondsValue) + segmentationSecondsValue) +
            embeddingExtractionSecondsValue) +
           speakerClusteringSecondsValue) +
          postProcessingSecondsValue) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    if (!(totalProcessingSeconds > 0))
        return percentages;
    for (const auto& [name, seconds] : stages(*this))
        percentages[std::string(name)] = (seconds / totalProcessingSeconds) * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].second > best.second)
            best = all[i];
    }
    return std::string(best.first);
}

PipelineTimings PipelineTimings::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    PipelineTimings timings;
    timings.modelCompilationSeconds = reader.required<double>("modelCompilationSeconds");
    timings.audioLoadingSeconds = reader.required<double>("audioLoadingSeconds");
    timings.segmentationSeconds = reader.required<double>("segmentationSeconds");
    timings.embeddingExtractionSeconds = reader.required<double>("embeddingExtractionSeconds");
    timings.speakerClusteringSeconds = reader.required<double>("speakerClusteringSeconds");
    timings.postProcessingSeconds = reader.required<double>("postProcessingSeconds");
    timings.totalInferenceSeconds = reader.required<double>("totalInferenceSeconds");
    timings.totalProcessingSeconds = reader.required<double>("totalProcessingSeconds");
    return timings;
}

platform::Json PipelineTimings::toJson() const {
    return platform::Json{{"modelCompilationSeconds", modelCompilationSeconds},
                          {"audioLoadingSeconds", audioLoadingSeconds},
                          {"segmentationSeconds", segmentationSeconds},
                          {"embeddingExtractionSeconds", embeddingExtractionSeconds},
                          {"speakerClusteringSeconds", speakerClusteringSeconds},
                          {"postProcessingSeconds", postProcessingSeconds},
                          {"totalInferenceSeconds", totalInferenceSeconds},
                          {"totalProcessingSeconds", totalProcessingSeconds}};
}

} // namespace corvenna
