#pragma once

#include "engine/diarization/end_to_end/nemotron3_config.h"
#include "engine/foundation/audio_mel_spectrogram.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// A Nemotron-3 model chunk in mel frames: rows of 128 values zero-padded to a full chunk, the rows that hold
// data, and the rows of context before and after the core.
struct Nemotron3Chunk {
    std::vector<float> features;
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

// Turns audio that arrives piece by piece into mel frames (16 kHz, 128 bands, FFT 512, hop 160, window 400,
// pre-emphasis 0.97, the same frames as the whole signal in centre framing) as soon as their samples are
// there, and hands out a chunk whenever its core and whole right context exist, or at the end of the stream
// whatever remains. Keeps only the audio and frames still needed.
class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    void append(std::span<const float> samples);
    std::optional<Nemotron3Chunk> nextChunk(bool final);
    void reset();

    std::int64_t samplesReceived() const { return samplesReceived_; }
    std::int64_t melFramesComputed() const { return melFramesComputed_; }
    // Samples and mel frames held now (for bounded memory).
    std::size_t heldSamples() const { return audio_.size(); }
    std::size_t heldFrames() const { return melCache_.size() / Nemotron3Config::melFeatures; }

private:
    void computeNewFrames(bool final);

    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    float preemph_ = 0.97f;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

// Cuts chunks from a whole mel sequence: cores one after another, contexts as far as the sequence reaches.
class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);
    std::optional<Nemotron3Chunk> next();

private:
    std::int64_t lcMel_, rcMel_, coreMel_, melFeatures_, capacityMel_;
    std::vector<float> featSeq_;
    std::int64_t featLength_, featSeqLength_;
    std::int64_t startFeat_ = 0;
};

} // namespace corvenna
