#include "engine/asr/engines/sense_voice_manager.h"

#include "engine/asr/engines/model_array_reading.h"
#include "engine/asr/engines/model_set_files.h"
#include "engine/asr/engines/token_piece_text.h"
#include "engine/asr/vocabulary/ctc_greedy_decoder.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/foundation/logits_argmax.h"
#include "engine/foundation/scalar_array.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;

constexpr std::array<std::string_view, 6> kLanguages{"zh", "en", "yue", "ja", "ko", "nospeech"};

const AppLogger& logger() {
    static const AppLogger shared("SenseVoiceManager");
    return shared;
}

} // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           std::stop_token stop) {
    return std::make_unique<SenseVoiceManager>(
        SenseVoiceModels::downloadAndLoad(precision, progressHandler, stop),
        SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
    return transcribeDetailed(audio).text;
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioFile) {
    const auto samples =
        AudioConverter(static_cast<double>(SenseVoiceConfig::sampleRate)).resampleAudioFile(audioFile);
    return transcribeDetailed(samples).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    requireFiniteAudio(audio);

    auto waveform = scaledWaveform(audio, SenseVoiceConfig::waveformScale);
    auto features = models_.preprocessor->prediction(DictionaryFeatureProvider({{"waveform", waveform}}))
                        .multiArray("features");
    waveform.reset();
    if (!features)
        throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    std::int64_t frames = framesOf(*features, SenseVoiceConfig::featureDim, "SenseVoice preprocessor");
    if (frames > SenseVoiceConfig::maxFrames) {
        logger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \xE2\x86\x92 " +
                         std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
    auto speech = paddedFeatures(*features, frames, bucket, SenseVoiceConfig::featureDim);
    features.reset();
    const auto logits = models_.encoder
                            ->prediction(DictionaryFeatureProvider({{"speech", speech},
                                                                    {"speech_lengths", int32Scalar(frames)},
                                                                    {"language", int32Scalar(language_)},
                                                                    {"textnorm", int32Scalar(textNorm_)}}))
                            .multiArray("ctc_logits");
    speech.reset();
    if (!logits)
        throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    if (logits->rank() != 3 || logits->shape()[0] < 1 || logits->shape()[2] < 1) {
        throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` has shape " +
                                         platform::neural::describeShape(logits->shape()) +
                                         "; [1, positions, vocabulary] is needed");
    }
    const std::int64_t positions = std::min(logits->shape()[1], frames + SenseVoiceConfig::numQueryTokens);
    const auto frameIds = LogitsArgmax::argmaxPerFrame(*logits, positions);
    const auto ids = collapseCtcPath<int>(frameIds, static_cast<int>(SenseVoiceConfig::blankId));
    return splitTags(joinTokenPieces(ids, models_.vocabulary));
}

SenseVoiceTranscription SenseVoiceManager::splitTags(std::string_view raw) {
    SenseVoiceTranscription result;
    auto [text, tags] = separateBracketedTags(raw);
    result.tags = std::move(tags);
    result.text = std::string(trimmingHorizontalWhitespace(text));
    const auto language = std::find_if(result.tags.begin(), result.tags.end(), [](const std::string& tag) {
        return std::find(kLanguages.begin(), kLanguages.end(), tag) != kLanguages.end();
    });
    if (language != result.tags.end())
        result.language = *language;
    else if (!result.tags.empty())
        result.language = result.tags.front();
    return result;
}

} // namespace corvenna
