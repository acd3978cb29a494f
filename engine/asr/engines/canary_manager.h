#pragma once

#include "engine/asr/engines/canary_models.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// English speech to punctuated text with the Canary encoder-decoder: every 15-s window runs through the
// front end and the encoder, then a greedy loop of decoder and projection from the prompt until the end token
// or a full decoder input. Longer audio goes in windows every 12 s whose token streams are joined where they
// overlap. One transcription at a time per manager; thread-safe.
class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // A manager over CanaryModels::downloadAndLoad with the English transcription prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const DownloadProgressHandler& progressHandler = nullptr,
                                               std::stop_token stop = {});

    // The text of 16 kHz mono samples. Throws ASRError processingFailed naming the first sample that is NaN
    // or infinite (before any model runs), for a model output that is missing or of a shape the loop cannot
    // read; runtime errors pass through; platform::CancellationError when stopped (checked before every
    // window and every decoder step).
    std::string transcribe(std::span<const float> audio, std::stop_token stop = {});
    // The same for an audio file, converted to 16 kHz mono; converter errors pass through.
    std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop = {});

    // The decoder's view of one window's encoder output [1, ≥1024, ≥188] (read through its strides, batch 0):
    // embeddings [1, 188, 1024] time-major, and the mask [1, 188] that opens the first
    // clamp(encoderLength, 1, 188) frames.
    struct DecoderContext {
        platform::neural::MultiArrayPtr embeddings;
        platform::neural::MultiArrayPtr mask;
    };
    static DecoderContext makeDecoderContext(const platform::neural::MultiArray& encoder,
                                             std::int64_t encoderLength);

    // The index of the largest score over the whole array, the first on a tie, scanning from minus
    // infinity: a NaN never wins and an empty array gives 0. 16-bit floats are read as 32-bit ones.
    static std::int32_t argmax(const platform::neural::MultiArray& logits);

    // The pieces of the ids, with every bracketed special token ("<|…|>" holding no "|") removed and the
    // text trimmed of spaces and tabs.
    static std::string detokenize(std::span<const int> ids, const Tokenizer& tokenizer);

    // The engines' shared join of overlapping windows (token_stream_merge.h).
    static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                              std::size_t windowTokens, std::size_t minMatch);

    // The decoder's token capacity: the last dimension of its "input_ids" input, else 128.
    static std::int64_t decoderCapacity(const platform::neural::Model& decoder);

    const CanaryModels& models() const { return models_; }
    const std::vector<std::int32_t>& prompt() const { return prompt_; }

private:
    std::vector<int> transcribeWindow(std::span<const float> audio, std::stop_token stop) const;
    std::vector<int> greedyDecode(const DecoderContext& context, std::stop_token stop) const;

    mutable std::mutex mutex_;
    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
};

} // namespace corvenna
