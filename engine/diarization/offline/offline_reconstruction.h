#pragma once

#include "engine/diarization/common/timed_speaker_segment.h"
#include "engine/diarization/offline/offline_diarizer_config.h"
#include "engine/diarization/offline/segmentation_output.h"
#include "engine/foundation/app_logger.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// Turns the chunk-level cluster assignment into speaker turns on one global timeline: per frame, as many
// clusters as the segmentation hears speakers, chosen by averaged activation; then runs of frames become
// turns, close turns of a speaker merge, short ones go and, when asked, overlaps are trimmed.
class OfflineReconstruction {
public:
    // The embedding of a stretch of audio (start and end seconds), or none.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    // hardClusters: per chunk, the global cluster of each local speaker (negative for none).
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = nullptr) const;

    // Speaker id to the mean of its turns' embeddings (every turn of a speaker must carry an embedding of one
    // length; std::invalid_argument otherwise).
    static std::map<std::string, std::vector<float>>
    buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

    std::vector<TimedSpeakerSegment> mergeSegments(const std::vector<TimedSpeakerSegment>& segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

private:
    void applyZeroVoteReembed(std::vector<std::int64_t>& perFrameClusters, std::size_t width,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<double>& activationSums, std::size_t clusterSlots,
                              double frameDuration, const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

} // namespace corvenna
