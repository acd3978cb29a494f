#pragma once

#include "engine/diarization/offline/segmentation_output.h"
#include "engine/diarization/offline/timed_embedding.h"
#include "engine/foundation/audio_sample_source.h"

#include <memory>
#include <vector>

namespace corvenna {

// What the preparation stage hands to clustering: the segmentation of every window and one embedding per
// active local speaker, with the stage times.
struct PreparedDiarization {
    // The source the stage read; clustering reads it again for re-embedding. For a file run its temporary
    // file is gone once the run ends.
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;        // wall time of the segmentation worker
    double embeddingExtractionSeconds = 0; // wall time of the embedding worker (overlaps segmentation)
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

} // namespace corvenna
