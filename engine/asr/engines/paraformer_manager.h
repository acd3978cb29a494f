#pragma once

#include "engine/asr/engines/paraformer_models.h"
#include "engine/asr/engines/paraformer_timestamps.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// Mandarin speech of up to 512 feature frames (30.72 s) to text in one pass: front end, encoder, firing
// weights, continuous integrate-and-fire, non-autoregressive decoder. Longer input is cut at 512 frames with
// a warning. One transcription at a time per manager; thread-safe.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // A manager over ParaformerModels::downloadAndLoad.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler = nullptr,
                                                   std::stop_token stop = {});

    // The text of 16 kHz mono samples in [-1, 1]; empty when no token fires. Throws ASRError
    // processingFailed naming the first sample that is NaN or infinite (before any model runs), or naming a
    // model output that is missing or too small; model errors pass through.
    std::string transcribe(std::span<const float> audio);
    // The same for an audio file, converted to 16 kHz mono; converter errors pass through.
    std::string transcribe(const std::filesystem::path& audioFile);

    // One segment per token (word pieces joined); empty when no token fires.
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioFile);

    // The text of the decoder's best ids: pieces of ids 3 and above that the vocabulary holds, joined, each
    // "▁" made a space, trimmed.
    static std::string decode(std::span<const int> ids, const TokenVocabulary& vocabulary);

    const ParaformerModels& models() const { return models_; }

private:
    struct Decoded {
        std::vector<float> alphas;
        std::vector<int> ids;
    };
    // Everything up to the decoder's best ids; none when no token fires.
    std::optional<Decoded> run(std::span<const float> audio) const;

    mutable std::mutex mutex_;
    ParaformerModels models_;
};

} // namespace corvenna
