#include "engine/asr/engines/paraformer_manager.h"

#include "engine/asr/engines/model_array_reading.h"
#include "engine/asr/engines/model_set_files.h"
#include "engine/asr/engines/paraformer_cif.h"
#include "engine/asr/engines/token_piece_text.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/logits_argmax.h"
#include "engine/foundation/scalar_array.h"

#include <algorithm>
#include <cstring>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int64_t kMaxFrames = ParaformerConfig::decoderEncFrames;

const AppLogger& logger() {
    static const AppLogger shared("ParaformerManager");
    return shared;
}

MultiArrayPtr output(const DictionaryFeatureProvider& outputs, std::string_view name,
                     std::string_view producer) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw ASRError::processingFailed("Paraformer " + std::string(producer) + " produced no `" +
                                         std::string(name) + "`");
    return array;
}

std::vector<float> readFile(const std::filesystem::path& audioFile) {
    return AudioConverter(static_cast<double>(ParaformerConfig::sampleRate)).resampleAudioFile(audioFile);
}

} // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           std::stop_token stop) {
    return std::make_unique<ParaformerManager>(
        ParaformerModels::downloadAndLoad(precision, progressHandler, stop));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto decoded = run(audio);
    return decoded ? decode(decoded->ids, models_.vocabulary) : std::string();
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
    const auto samples = readFile(audioFile);
    return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto decoded = run(audio);
    if (!decoded)
        return {};
    return ParaformerTimestamps::decodeWithTimestamps(decoded->ids, models_.vocabulary, decoded->alphas,
                                                      audio);
}

std::vector<TimestampedSegment>
ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioFile) {
    const auto samples = readFile(audioFile);
    return transcribeWithTimestamps(samples);
}

std::string ParaformerManager::decode(std::span<const int> ids, const TokenVocabulary& vocabulary) {
    std::vector<int> kept;
    for (const int id : ids) {
        if (id >= 3)
            kept.push_back(id);
    }
    return joinTokenPieces(kept, vocabulary);
}

std::optional<ParaformerManager::Decoded> ParaformerManager::run(std::span<const float> audio) const {
    requireFiniteAudio(audio);

    // Front end: waveform [1, N] scaled to 16-bit range → features [1, T, 560].
    auto waveform = scaledWaveform(audio, ParaformerConfig::waveformScale);
    auto features =
        output(models_.preprocessor->prediction(DictionaryFeatureProvider({{"waveform", waveform}})),
               "features", "preprocessor");
    waveform.reset();
    std::int64_t frames = framesOf(*features, ParaformerConfig::featureDim, "Paraformer preprocessor");
    if (frames > kMaxFrames) {
        logger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                         std::to_string(kMaxFrames));
        frames = kMaxFrames;
    }
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);

    // Encoder: speech [1, B, 560] (zero after T) → enc_out [1, ≥T, 512].
    auto speech = paddedFeatures(*features, frames, bucket, ParaformerConfig::featureDim);
    features.reset();
    auto encOut = output(models_.encoder->prediction(DictionaryFeatureProvider(
                             {{"speech", speech}, {"speech_lengths", int32Scalar(frames)}})),
                         "enc_out", "encoder");
    speech.reset();
    // Decoder input enc [1, 512, 512]: the encoder's first T rows, zeros after them. The integrate-and-fire
    // step reads the same rows.
    const auto width = static_cast<std::size_t>(ParaformerConfig::encoderDim);
    auto enc = MultiArray::make({1, ParaformerConfig::decoderEncFrames, ParaformerConfig::encoderDim},
                                ElementType::Float32, {.zeroFill = false});
    const std::span<float> encValues(enc->data<float>(), static_cast<std::size_t>(enc->count()));
    const auto rows = encValues.first(static_cast<std::size_t>(frames) * width);
    copyRows(*encOut, frames, ParaformerConfig::encoderDim, rows, "Paraformer encoder `enc_out`");
    std::fill(encValues.begin() + static_cast<std::ptrdiff_t>(rows.size()), encValues.end(), 0.0f);

    // Firing weights: one per encoder frame.
    const auto alphasArray =
        output(models_.cifAlphas->prediction(DictionaryFeatureProvider({{"enc_out", encOut}})), "alphas",
               "CifAlphas");
    encOut.reset();
    auto alphas = readLeading(*alphasArray, frames, "Paraformer CifAlphas `alphas`");

    auto cif = ParaformerCif::integrateAndFireWithFireFrames(rows, width, alphas);
    if (cif.embeds.empty())
        return std::nullopt;
    const std::int64_t tokens = std::min<std::int64_t>(static_cast<std::int64_t>(cif.embeds.size()),
                                                       ParaformerConfig::decoderMaxTokens);

    // Decoder input ac [1, 128, 512]: one embedding per token, zeros after them.
    auto ac = MultiArray::make({1, ParaformerConfig::decoderMaxTokens, ParaformerConfig::encoderDim},
                               ElementType::Float32);
    float* acData = ac->data<float>();
    for (std::int64_t k = 0; k < tokens; ++k) {
        const auto& embed = cif.embeds[static_cast<std::size_t>(k)];
        std::memcpy(acData + static_cast<std::size_t>(k) * width, embed.data(),
                    std::min(width, embed.size()) * sizeof(float));
    }
    const auto logits =
        output(models_.decoder->prediction(DictionaryFeatureProvider(
                   {{"enc", enc}, {"elen", int32Scalar(frames)}, {"ac", ac}, {"tn", int32Scalar(tokens)}})),
               "logits", "decoder");
    requireTokenRows(*logits, tokens, "Paraformer decoder `logits`");
    return Decoded{std::move(alphas), LogitsArgmax::argmaxPerFrame(*logits, tokens)};
}

} // namespace corvenna
