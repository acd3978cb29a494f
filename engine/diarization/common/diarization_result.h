#pragma once

#include "engine/diarization/common/chunk_embedding.h"
#include "engine/diarization/common/pipeline_timings.h"
#include "engine/diarization/common/timed_speaker_segment.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// Who spoke when in one input, as every diarizer of the library answers it.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments; // in the order the producer emits them
    // Speaker id to that speaker's embedding; none when the producer keeps no database.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    // Only when the producer was asked to expose per-chunk embeddings.
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

} // namespace corvenna
