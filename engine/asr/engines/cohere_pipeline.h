#pragma once

#include "engine/asr/engines/cohere_asr_config.h"
#include "engine/asr/engines/cohere_mel_spectrogram.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The Cohere recogniser: a 35-second log-mel window through the encoder, then a decoder whose attention
// caches live outside the model, step by step. The pipeline holds only its front end; every call takes the
// loaded models, so one pipeline serves several model sets and one set several pipelines. Calls keep their
// state to themselves, so several may run at once.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    // Token id to piece text.
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    // The encoder, the decoder and the vocabulary of one model set. Copies share the loaded models.
    class LoadedModels {
    public:
        const std::shared_ptr<platform::neural::Model>& encoder() const { return encoder_; }
        const std::shared_ptr<platform::neural::Model>& decoder() const { return decoder_; }
        const Vocabulary& vocabulary() const { return *vocabulary_; }
        DecoderVariant decoderVariant() const { return decoderVariant_; }

    private:
        friend class CoherePipeline;
        LoadedModels(std::shared_ptr<platform::neural::Model> encoder,
                     std::shared_ptr<platform::neural::Model> decoder,
                     std::shared_ptr<const Vocabulary> vocabulary, DecoderVariant variant)
            : encoder_(std::move(encoder)), decoder_(std::move(decoder)), vocabulary_(std::move(vocabulary)),
              decoderVariant_(variant) {}

        std::shared_ptr<platform::neural::Model> encoder_;
        std::shared_ptr<platform::neural::Model> decoder_;
        std::shared_ptr<const Vocabulary> vocabulary_;
        DecoderVariant decoderVariant_;
    };

    // "cohere_decoder_cache_external_v2.mlmodelc" (v2) or "cohere_decoder_cache_external.mlmodelc" (v1).
    static std::string_view compiledFileName(DecoderVariant variant);
    // v2 gives the decoder a self-attention mask of all 108 positions; v1 one that grows with the step.
    static bool usesStaticSelfMask(DecoderVariant variant);
    // "v2" or "v1".
    static std::string_view name(DecoderVariant variant);

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds; // the generated ids (merged, for long audio)
        double encoderSeconds = 0; // wall-clock seconds in encoder runs
        double decoderSeconds = 0; // wall-clock seconds in decoding
        double totalSeconds = 0;   // wall-clock seconds of the whole call
    };

    struct EncoderOutput {
        platform::neural::MultiArrayPtr hidden; // "hidden_states", as the model gives it
        std::int64_t encoderValidFrames = 0;
    };

    // Mel frames of one encoder window, and the encoder frames it is taken to cover.
    static constexpr std::int64_t windowMelFrames = 3500;
    static constexpr std::int64_t windowEncoderFrames = 438;

    // Needs a front end (std::invalid_argument otherwise).
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // One encoder window: at most 35 s of 16 kHz mono samples reach the models (a longer input is cut after
    // its features were normalised over the whole of it). Throws CohereAsrError invalidInput for a sample
    // that is not a finite number (naming it), before any model runs, for audio too short for one feature
    // frame, and for a negative maxNewTokens; encodingFailed and decodingFailed for outputs the models do
    // not give or give in unusable shapes; model errors pass through unchanged; platform::CancellationError
    // once stop is requested (checked before every window and every decoder step).
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens,
                                   float repetitionPenalty, int noRepeatNgram,
                                   std::stop_token stop = {}) const;
    // Audio of more than 35 s as 35-s windows every 30 s, decoded one after the other, their ids joined where
    // they overlap; shorter audio as transcribe does.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens,
                                       float repetitionPenalty, int noRepeatNgram,
                                       std::stop_token stop = {}) const;

    // The engines' shared join of overlapping windows (token_stream_merge.h).
    static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                              std::size_t windowTokens, std::size_t minMatch);

    // Runs the encoder on 128 mel rows of at least 3500 frames (the first 3500 are used). Throws
    // CohereAsrError invalidInput for other rows or a valid frame count outside 0…3500, encodingFailed when
    // "hidden_states" is missing or holds no frame in dimension 1.
    static EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                    std::int64_t featureLength, const platform::neural::Model& encoder);
    // ceil(featureLength × encoderFrames / melFrames), at most encoderSeqLen, at least 1.
    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                           std::int64_t melFrames, std::int64_t encoderFrames);
    // The generated ids of one window: the language's prompt fed step by step, then the best-scoring id
    // (after the repetition rules) until the end token or 108 positions; at most maxNewTokens + 1 ids.
    // The caches live here, in the element type the decoder declares for "k_cache_0" (16-bit float when it
    // declares none), and move in and out of the model without copies.
    static std::vector<int> decodeCacheExternal(const platform::neural::MultiArrayPtr& encoderHidden,
                                                std::int64_t encoderValidFrames,
                                                CohereAsrConfig::Language language, int maxNewTokens,
                                                float repetitionPenalty, int noRepeatNgram,
                                                const platform::neural::Model& decoder,
                                                bool useStaticSelfMask, std::stop_token stop = {});

    static void zeroFill(platform::neural::MultiArray& array);
    // [1, 1, 1, S]: 0 for the first encoderValid frames, −10000 for the rest.
    static platform::neural::MultiArrayPtr buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                   std::int64_t encoderValid,
                                                                   platform::neural::ElementType dtype);
    // Static: [1, 1, 1, 108], open up to step; growing: [1, 1, 1, step + 1], all open.
    static platform::neural::MultiArrayPtr buildSelfAttentionMask(int step, bool useStatic,
                                                                  platform::neural::ElementType dtype);
    static std::vector<float> copyLogitsFloat32(const platform::neural::MultiArray& logits);

    const CohereMelSpectrogram& melExtractor() const { return *melExtractor_; }

    // Loads "cohere_encoder.mlmodelc" from the encoder folder, the variant's decoder from the decoder folder
    // and "vocab.json" from the vocabulary folder (the three may be one folder). Throws CohereAsrError
    // modelNotFound when the decoder is missing or the vocabulary is not an object of texts, decodingFailed
    // when the decoder has no input "k_cache_0"; model-loading, file and JSON errors pass through unchanged.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir,
                                   const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::neural::ComputeUnits computeUnits);

    // Scores of ids seen in the history (each once; ids outside the scores are ignored): non-negative ones
    // divided by the penalty, negative ones multiplied by it. A penalty of 1 changes nothing.
    static void applyRepetitionPenalty(std::span<float> scores, std::span<const int> history, float penalty);
    // Bans (score −1e9) every id that would complete an n-gram already in the history; n below 1 changes
    // nothing, n = 1 bans every id of the history.
    static void applyNoRepeatNgram(std::span<float> scores, std::span<const int> history, int n);
    // The byte of a piece "<0xHH>", or none.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    // The text of generated ids: ids below 5, unknown ids, empty and "<|…" pieces skipped, runs of byte
    // pieces decoded as UTF-8 (invalid sequences as U+FFFD), U+2581 as a space, horizontal white space
    // trimmed at both ends.
    static std::string convertTokensToText(std::span<const int> ids, const Vocabulary& vocabulary);

    // The map of a "vocab.json" file's content; keys that are not decimal integers are skipped. Throws
    // CohereAsrError modelNotFound "Invalid vocab.json format" for anything but an object of texts, and the
    // JSON parser's error for text that is not JSON.
    static Vocabulary parseVocabulary(std::string_view json);

private:
    static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

} // namespace corvenna
