#include "engine/asr/engines/canary_manager.h"

#include "engine/asr/engines/canary_config.h"
#include "engine/asr/engines/model_array_reading.h"
#include "engine/asr/engines/model_set_files.h"
#include "engine/asr/engines/token_piece_text.h"
#include "engine/asr/engines/token_stream_merge.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/foundation/scalar_array.h"
#include "engine/foundation/vector_ops.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int64_t kWindow = CanaryConfig::maxSamples;
constexpr std::int64_t kHop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr std::int64_t kFrames = CanaryConfig::encoderFrames;
constexpr std::int64_t kHidden = CanaryConfig::encoderHidden;
constexpr std::size_t kMergeWindow = 32;
constexpr std::size_t kMergeMinimum = 4;

const AppLogger& logger() {
    static const AppLogger shared("CanaryManager");
    return shared;
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

// Batch 0's element at [i1, i2] of a rank-3 array, by its element type and strides.
float elementAt(const MultiArray& array, std::int64_t i1, std::int64_t i2) {
    const auto& strides = array.strides();
    switch (array.type()) {
    case ElementType::Float32:
        return array.data<float>()[i1 * strides[1] + i2 * strides[2]];
    case ElementType::Float16:
        return platform::neural::toFloat(
            array.data<platform::neural::Half>()[i1 * strides[1] + i2 * strides[2]]);
    default:
        return static_cast<float>(array.valueAt({0, i1, i2}));
    }
}

// Element 0 of a length output as an integer: NaN gives 0, values beyond 32 bits their nearest end.
std::int64_t leadingInteger(const MultiArray& array, std::string_view what) {
    if (array.count() < 1)
        throw ASRError::processingFailed("Canary " + std::string(what) + " is empty");
    const double value = array.value(0);
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(
        std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void requireRank3(const MultiArray& array, std::string_view what, std::int64_t rows, std::int64_t columns,
                  std::string_view needed) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < rows || shape[2] < columns) {
        throw ASRError::processingFailed("Canary " + std::string(what) + " has shape " +
                                         platform::neural::describeShape(shape) + "; " + std::string(needed) +
                                         " is needed");
    }
}

} // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    return std::make_unique<CanaryManager>(
        CanaryModels::downloadAndLoad(precision, progressHandler, stop),
        std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                  CanaryConfig::promptEnTranscribePnc.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile, std::stop_token stop) {
    const auto samples =
        AudioConverter(static_cast<double>(CanaryConfig::sampleRate)).resampleAudioFile(audioFile);
    return transcribe(samples, stop);
}

std::string CanaryManager::transcribe(std::span<const float> audio, std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    requireFiniteAudio(audio);
    const auto count = static_cast<std::int64_t>(audio.size());
    if (count <= kWindow)
        return detokenize(transcribeWindow(audio, stop), *models_.tokenizer);
    std::vector<int> merged;
    for (std::int64_t start = 0;; start += kHop) {
        const std::int64_t end = std::min(start + kWindow, count);
        const auto ids = transcribeWindow(
            audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), stop);
        merged = mergeTokenStreams(merged, ids, kMergeWindow, kMergeMinimum);
        if (start + kWindow >= count)
            break;
    }
    return detokenize(merged, *models_.tokenizer);
}

std::vector<int> CanaryManager::transcribeWindow(std::span<const float> audio, std::stop_token stop) const {
    checkStop(stop);
    std::size_t used = audio.size();
    if (used > static_cast<std::size_t>(kWindow)) {
        logger().warning("Audio " + std::to_string(used) + " samples > 15 s window; truncating to " +
                         std::to_string(kWindow));
        used = static_cast<std::size_t>(kWindow);
    }
    MultiArrayPtr signal = MultiArray::make({1, kWindow}, ElementType::Float32);
    std::copy_n(audio.begin(), used, signal->data<float>());
    auto frontEnd = models_.preprocessor->prediction(DictionaryFeatureProvider(
        {{"audio_signal", signal}, {"audio_length", int32Scalar(static_cast<std::int64_t>(used))}}));
    signal.reset();
    MultiArrayPtr processed = frontEnd.multiArray("processed");
    const MultiArrayPtr processedLength = frontEnd.multiArray("processed_length");
    if (!processed || !processedLength)
        throw ASRError::processingFailed("Canary preprocessor produced no `processed`");

    auto encoded = models_.encoder->prediction(DictionaryFeatureProvider(
        {{"features", processed},
         {"features_length",
          int32Scalar(leadingInteger(*processedLength, "preprocessor `processed_length`"))}}));
    processed.reset();
    const MultiArrayPtr encoder = encoded.multiArray("encoder");
    if (!encoder)
        throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    const MultiArrayPtr encoderLength = encoded.multiArray("encoder_length");
    const std::int64_t valid = encoderLength ? leadingInteger(*encoderLength, "encoder `encoder_length`")
                                             : CanaryConfig::encoderFrames;
    const auto context = makeDecoderContext(*encoder, valid);
    return greedyDecode(context, stop);
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MultiArray& encoder,
                                                                std::int64_t encoderLength) {
    requireRank3(encoder, "encoder `encoder`", kHidden, kFrames, "[1, 1024, 188] or larger");
    DecoderContext context{MultiArray::make({1, kFrames, kHidden}, ElementType::Float32),
                           MultiArray::make({1, kFrames}, ElementType::Float32)};
    float* embeddings = context.embeddings->data<float>();
    for (std::int64_t h = 0; h < kHidden; ++h) {
        for (std::int64_t t = 0; t < kFrames; ++t)
            embeddings[t * kHidden + h] = elementAt(encoder, h, t);
    }
    const std::int64_t open = std::clamp<std::int64_t>(encoderLength, 1, kFrames);
    std::fill_n(context.mask->data<float>(), open, 1.0f);
    return context;
}

std::int64_t CanaryManager::decoderCapacity(const platform::neural::Model& decoder) {
    const auto* input = decoder.description().input("input_ids");
    if (input && input->multiArrayConstraint && !input->multiArrayConstraint->shape.empty() &&
        input->multiArrayConstraint->shape.back() > 0)
        return input->multiArrayConstraint->shape.back();
    return CanaryConfig::maxDecoderSteps;
}

std::vector<int> CanaryManager::greedyDecode(const DecoderContext& context, std::stop_token stop) const {
    const std::int64_t capacity = decoderCapacity(*models_.decoder);
    const auto inputIds = MultiArray::make({1, capacity}, ElementType::Int32);
    const auto decoderMask = MultiArray::make({1, capacity}, ElementType::Float32);
    std::int32_t* ids = inputIds->data<std::int32_t>();
    float* mask = decoderMask->data<float>();
    std::int64_t filled = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(prompt_.size()));
    std::copy_n(prompt_.begin(), filled, ids);
    std::fill_n(mask, filled, 1.0f);
    std::vector<int> tokens;
    if (static_cast<std::int64_t>(prompt_.size()) >= capacity)
        return tokens;
    const auto hidden = MultiArray::make({1, kHidden}, ElementType::Float32);
    const DictionaryFeatureProvider decoderInputs({{"input_ids", inputIds},
                                                   {"decoder_mask", decoderMask},
                                                   {"encoder_embeddings", context.embeddings},
                                                   {"encoder_mask", context.mask}});
    const DictionaryFeatureProvider projectionInputs({{"hidden", hidden}});
    while (true) {
        checkStop(stop);
        const auto decoded = models_.decoder->prediction(decoderInputs).multiArray("decoder");
        if (!decoded)
            throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        requireRank3(*decoded, "decoder `decoder`", filled, kHidden, "[1, positions, 1024]");
        float* row = hidden->data<float>();
        for (std::int64_t h = 0; h < kHidden; ++h)
            row[h] = elementAt(*decoded, filled - 1, h);
        const auto logits = models_.projection->prediction(projectionInputs).multiArray("logits");
        if (!logits)
            throw ASRError::processingFailed("Canary projection produced no `logits`");
        if (logits->count() < 1)
            throw ASRError::processingFailed("Canary projection `logits` holds no scores");
        const std::int32_t token = argmax(*logits);
        if (token == CanaryConfig::eosId)
            break;
        tokens.push_back(token);
        ids[filled] = token;
        mask[filled] = 1.0f;
        if (++filled == capacity)
            break;
    }
    return tokens;
}

std::int32_t CanaryManager::argmax(const MultiArray& logits) {
    if (logits.count() < 1)
        return 0;
    if (logits.type() == ElementType::Float32 && logits.isContiguous()) {
        return static_cast<std::int32_t>(vector_ops::firstMaxIndex(
            std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.count()))));
    }
    return static_cast<std::int32_t>(vector_ops::firstMaxIndex(platform::neural::floatValues(logits)));
}

std::string CanaryManager::detokenize(std::span<const int> ids, const Tokenizer& tokenizer) {
    const auto decoded = tokenizer.decode(std::span<const std::int32_t>(ids.data(), ids.size()));
    return std::string(trimmingHorizontalWhitespace(separateBracketedTags(decoded).text));
}

std::vector<int> CanaryManager::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                  std::size_t windowTokens, std::size_t minMatch) {
    return corvenna::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

} // namespace corvenna
