#pragma once

#include "engine/asr/engines/sense_voice_models.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// A SenseVoice result: the text without its bracketed tags, the language among the tags, and every tag label.
struct SenseVoiceTranscription {
    std::string text;
    // The first label among "zh", "en", "yue", "ja", "ko" and "nospeech"; else the first label; none without
    // tags.
    std::optional<std::string> language;
    std::vector<std::string> tags;

    bool operator==(const SenseVoiceTranscription&) const = default;
};

// Up to 1800 feature frames of 16 kHz mono audio to text in one greedy CTC pass; the language and
// text-normalisation ids go to the encoder unchanged. Longer input is cut at 1800 frames with a warning. One
// transcription at a time per manager; thread-safe.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);

    // A manager over SenseVoiceModels::downloadAndLoad with the default language (0) and text
    // normalisation (15).
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler = nullptr,
                                                   std::stop_token stop = {});

    // The text of transcribeDetailed.
    std::string transcribe(std::span<const float> audio);
    std::string transcribe(const std::filesystem::path& audioFile);
    // Throws ASRError processingFailed naming the first sample that is NaN or infinite (before any model
    // runs), or naming a model output that is missing or too small; model errors pass through (an id the
    // encoder has no entry for among them).
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // Splits decoded text into tags ("<|label|>", a label holding no "|") and the text around them (trimmed).
    static SenseVoiceTranscription splitTags(std::string_view raw);

    std::int32_t language() const { return language_; }
    std::int32_t textNorm() const { return textNorm_; }

private:
    mutable std::mutex mutex_;
    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
};

} // namespace corvenna
