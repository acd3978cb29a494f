#pragma once

#include "engine/asr/multilingual/multilingual_chunk_loop.h"
#include "engine/asr/multilingual/nemotron_multilingual_streaming_config.h"
#include "engine/asr/multilingual/nemotron_multilingual_tokenizer.h"
#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"
#include "engine/asr/multilingual/shared_nemotron_multilingual_models.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/audio_converter.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Live recognition in many languages with a cache-aware streaming transducer: 16-kHz audio in pieces of any
// length is cut into fixed chunks for the chunk loop (loudness gate, encoder with caches, greedy or
// speculative decoding, blank-span rescue); the tokens become text, without the language tags, when the
// stream is finished. The language prompt fed to the encoder follows setLanguage; the forced prefix seeds
// the prediction network with the language's tag token. One call at a time (a mutex); the partial callback
// is called unlocked, after the chunks of the call that produced it.
class StreamingNemotronMultilingualAsrManager {
public:
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };
    using PartialCallback = std::function<void(const std::string&)>;

    // Without a configuration: CPU and accelerator, low-precision accumulation allowed. The chunk loop's
    // switches are read from the environment unless given.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::neural::ModelConfiguration> configuration = {},
        std::optional<MultilingualChunkLoopSettings> settings = {});
    ~StreamingNemotronMultilingualAsrManager();

    // Loads a model folder: "metadata.json", "tokenizer.json", the encoder and whichever per-step models the
    // folder holds (of the fused ones only the first of decoder_joint_argmax, decoder_joint_noencproj and
    // decoder_joint), then starts a fresh stream on the metadata's default prompt. Throws ASRError
    // processingFailed for a missing metadata file or encoder and for metadata the recogniser cannot use;
    // read, parse and model-load errors pass through.
    // Each model is "<stem>.mlmodelc", or "<stem>.mlpackage" compiled once and kept beside it; the
    // environment variables CORVENNA_ENCODER_CU, CORVENNA_DECODER_CU, CORVENNA_JOINT_CU,
    // CORVENNA_DECODERJOINT_CU (the argmax model) and CORVENNA_JOINT_BATCHED_CU set one model's compute
    // units. Each model is run once on neutral inputs before the load returns.
    void loadModels(const std::filesystem::path& folder);

    // One load of a variant folder for any number of streams ("metadata.json", "tokenizer.json", the encoder
    // and the decode models, of the fused ones only the first of argmax, noencproj and decoder_joint; a
    // package is compiled into a temporary folder each time). Without a configuration: CPU and accelerator,
    // low-precision accumulation allowed; CORVENNA_JOINT_BATCHED_CU sets the batched joint's compute units.
    // Throws ASRError processingFailed for a missing metadata file or encoder, for a set without a decode
    // path (a fused model or both bare ones) and for a batched joint without both bare models; read, parse
    // and model-load errors pass through.
    static SharedNemotronMultilingualModels
    preloadShared(const std::filesystem::path& folder,
                  std::optional<platform::neural::ModelConfiguration> configuration = std::nullopt);
    // Makes this recogniser a stream over the set: the set's models, settings and vocabulary, with mel front
    // ends, caches, decoder state and encoder state of its own; the configuration becomes the set's, the
    // model folder stays as it was, nothing is read or warmed up. Custom vocabulary terms given before take
    // effect. Throws ASRError processingFailed for a set that has no encoder or vocabulary.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);
    // The variant folder of a language and chunk length in the models root (`to`, else the library's):
    // <root>/nemotron-multilingual/<languageDirectory>/<chunkMs>ms. A folder holding "metadata.json" is used
    // as it is (after a repaired "tokenizer.json" is fetched in place of one with a second "<blank>" entry,
    // the cached one kept when that fails); otherwise the variant's folder of the repository is downloaded
    // without its ".mlpackage" paths. Download errors pass through; platform::CancellationError when stopped.
    static std::filesystem::path
    downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                    const std::optional<std::filesystem::path>& to = std::nullopt,
                    const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // downloadVariant, then preloadShared of its folder.
    static SharedNemotronMultilingualModels
    downloadAndPreloadShared(std::string_view languageCode, std::int64_t chunkMs,
                             const std::optional<std::filesystem::path>& to = std::nullopt,
                             std::optional<platform::neural::ModelConfiguration> configuration = std::nullopt,
                             const DownloadProgressHandler& progressHandler = nullptr,
                             std::stop_token stop = {});
    // "latin" for codes beginning (in any case) with en, es, fr, it, pt or de; "multilingual" otherwise.
    static std::string languageDirectory(std::string_view languageCode);
    // Whether the vocabulary maps a second id, besides the metadata's blank, to "<blank>". False whenever a
    // file cannot be read or is not of the expected form.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    void setPartialCallback(PartialCallback callback);
    // The prompt of the language (no code: the default prompt) from the next chunk on; with the forced prefix
    // on, seeds the decoder with the language's tag. Never fails: a failed seeding is logged.
    void setLanguage(std::optional<std::string> code);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Throws ASRError processingFailed for an id that does not fit 32 bits.
    void setPromptId(std::int64_t promptId);
    std::int32_t promptId() const;
    std::optional<std::string> detectedLanguage() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);

    // Converts the buffer to 16-kHz mono and keeps it. Throws ASRError processingFailed naming the first NaN
    // or infinite sample, or the converter's error; either way nothing is kept.
    void appendAudio(const PcmBufferView& buffer);
    // Converts, keeps and decodes every whole chunk; returns the empty text (text arrives through the partial
    // callback, getPartialTranscript and finish). Throws ASRError notInitialized before loading, processing-
    // Failed for non-finite samples (nothing kept), the chunk loop's errors (the failed chunk stays for the
    // next call), platform::CancellationError when stop is requested.
    std::string process(const PcmBufferView& buffer, std::stop_token stop = {});
    std::string process(std::span<const float> samples, std::stop_token stop = {});
    // Decodes all the kept audio (the last chunk padded with zeros), closes an open blank span and returns
    // the utterance's text; the model state runs on into the next stream.
    std::string finish(std::stop_token stop = {});
    FinishResult finishWithTokenTimings(std::stop_token stop = {});
    std::vector<TokenTiming> getTokenTimings() const;
    std::string getPartialTranscript();
    DecodeStats lastDecodeStats() const;

    // A new stream from zero caches and a blank decoder (re-seeded when the forced prefix is on). Never
    // fails: failures are logged.
    void reset();
    // reset, then the models are released; process and finish fail until the next load.
    void cleanup();

    // Custom vocabulary terms biasing the decoding; empty removes the bias. Terms set before loading take
    // effect at the load.
    void setCustomVocabulary(const std::vector<CustomVocabularyTerm>& terms);
    bool vocabularyBiasActive() const;

    NemotronMultilingualStreamingConfig config() const;
    platform::neural::ModelConfiguration mlConfiguration() const;
    std::optional<std::filesystem::path> modelDirectory() const;
    // The chunk loop's counters (chunks, skips, speculative windows, rescues, times).
    MultilingualChunkLoop::Counters statistics() const;

    // The text trimmed, its first letter upper-cased and a full stop added ("。" for zh and ja) unless it
    // ends in one of . ! ? 。 ！ ？ …; a text of white space only comes back unchanged.
    static std::string tidyTerminalPunctuation(std::string_view text,
                                               const std::optional<std::string>& language);

private:
    struct Models;
    static std::optional<std::int64_t> batchFramesOf(const platform::neural::Model* batchedJoint);
    void install(NemotronMultilingualStreamingConfig config, std::unique_ptr<Models> models,
                 std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer);
    void warmupModels();
    void listenForPartials(MultilingualChunkLoop& loop);
    void requireReady(bool needsTokenizer) const;
    void processKept(std::stop_token stop, std::vector<std::string>& partials);
    void feed(std::span<const float> chunk, std::optional<std::span<const float>> next, std::stop_token stop,
              std::vector<std::string>& partials);
    void applyForcedPrefixIfNeeded();
    void seedLogged();
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    void resetLocked();
    std::string finishLocked(std::stop_token stop, std::vector<std::string>& partials);
    void deliver(std::unique_lock<std::mutex>& lock, std::vector<std::string>& partials);

    const AppLogger logger_{"NemotronMultilingualStreaming"};
    AudioConverter audioConverter_;
    MultilingualChunkLoopSettings settings_;

    mutable std::mutex mutex_;
    platform::neural::ModelConfiguration mlConfiguration_;
    NemotronMultilingualStreamingConfig config_;
    std::optional<std::filesystem::path> modelDirectory_;
    bool appendTerminalPunctuation_ = false;
    std::unique_ptr<Models> models_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    std::unique_ptr<MultilingualChunkLoop> loop_;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    DecodeStats lastFinish_;
    std::vector<NemotronVocabularyBias::Term> vocabularyTerms_;
    std::shared_ptr<NemotronVocabularyBias> vocabularyBias_;
    std::vector<std::string> pendingPartials_; // the chunk loop's partial texts of the running call
};

} // namespace corvenna
