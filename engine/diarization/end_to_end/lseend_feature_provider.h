#pragma once

#include "engine/diarization/end_to_end/lseend_input.h"
#include "engine/diarization/end_to_end/lseend_metadata.h"
#include "engine/diarization/end_to_end/streaming_chunk_queue.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_mel_spectrogram.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// Turns a stream of audio into LS-EEND model inputs: resampled to the model's rate, framed into log-mel
// features with the model's front-end settings, turned into base-10 logarithms, normalised by the running
// mean of every frame so far, and cut into overlapping chunks, each written into the stream's one
// LSEENDInput with its decoder-mask window and warm-up count. One lock guards every operation.
class LSEENDFeatureProvider {
public:
    // Everything a provider holds, the model state deep-copied. Move-only.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount;
        std::int64_t decoderMaskEnd;
    };

    // A fresh stream, or the snapshot's (its state moves into the input).
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                   std::optional<Snapshot> restoringFrom = std::nullopt);
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Whole mel chunks waiting (pending audio is not converted first).
    std::int64_t readyChunks() const;
    // Appends samples (resampled when a rate other than the model's is given; nothing is appended when that
    // fails); with eagerPreprocessing the mel features are computed at once.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                      bool eagerPreprocessing);
    // Reads, converts and appends a whole file and computes its features; returns the sample count.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // The silence that pushes the end of the stream through every context, up to a whole audio chunk.
    void drainRightContextWithSilence(bool flush);
    // Fills the input with the next chunk; none when no whole chunk is ready. The input is shared: the caller
    // runs its prediction before asking for the next chunk.
    LSEENDInput* emitNextChunk();

    Snapshot takeSnapshot() const;
    // Back to the snapshot; keepingState leaves the live model state as it is.
    void rollback(Snapshot snapshot, bool keepingState);
    void reset();

private:
    void melStep();

    std::int64_t chunkFrames_;
    std::int64_t nMels_;
    std::int64_t flushSampleCount_;
    std::vector<float> decoderMask_;
    float log10Scale_;
    mutable std::mutex lock_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
};

} // namespace corvenna
