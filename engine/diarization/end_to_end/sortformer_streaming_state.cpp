#include "engine/diarization/end_to_end/sortformer_streaming_state.h"

namespace corvenna {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    spkcache.reserve(static_cast<std::size_t>(std::max(0, config.spkcacheLen + config.spkcacheUpdatePeriod)) *
                     SortformerConfig::preEncoderDims);
    fifo.reserve(static_cast<std::size_t>(std::max(0, config.fifoLen + config.chunkLen)) *
                 SortformerConfig::preEncoderDims);
}

void SortformerStreamingState::cleanup() {
    std::vector<float>().swap(spkcache);
    std::vector<float>().swap(fifo);
    spkcacheLength = 0;
    fifoLength = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
    std::vector<float>().swap(meanSilenceEmbedding);
    silenceFrameCount = 0;
}

} // namespace corvenna
