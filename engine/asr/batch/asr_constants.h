#pragma once

#include "engine/asr/batch/token_vocabulary.h"

#include <array>
#include <cstdint>
#include <set>
#include <string_view>

namespace corvenna {

// The audio, frame and vocabulary constants of the Parakeet TDT models.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr std::int64_t maxModelSamples = 240000; // one model call
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr std::int64_t melHopSize = 160;
    static constexpr std::int64_t encoderSubsampling = 8;
    static constexpr std::int64_t encoderHiddenSize = 1024;
    static constexpr std::int64_t decoderHiddenSize = 640;
    static constexpr std::int64_t samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr double highWERThreshold = 0.15;
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
    static constexpr std::int64_t standardOverlapFrames = 25;
    static constexpr std::int64_t duplicateFrameTolerance = 25;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    // Treated as sentence-final punctuation before a vocabulary is installed.
    static constexpr std::array<std::int64_t, 3> punctuationTokens{7883, 7956, 8020};
    static constexpr std::array<std::string_view, 6> sentenceFinalPunctuation{".",      "?",      "!",
                                                                              "\u3002", "\uFF1F", "\uFF01"};

    // Frames that cover the samples: ceil(samples / 1280).
    static std::int64_t calculateEncoderFrames(std::int64_t samples);
    // The rate times 0.3, truncated: 4800 at 16 kHz.
    static std::int64_t minimumRequiredSamples(double sampleRate);
    // Ids whose piece, without one leading "▁" (or else one leading space), is a sentence-final mark.
    static std::set<std::int64_t> punctuationTokenIds(const TokenVocabulary& vocabulary);
    static std::set<std::int64_t> defaultPunctuationTokenIds();
};

} // namespace corvenna
