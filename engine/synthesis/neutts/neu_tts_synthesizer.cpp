#include "engine/synthesis/neutts/neu_tts_synthesizer.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/seed_state.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"
#include "engine/synthesis/neutts/neu_tts_prompt.h"
#include "platform/json.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/half.h"
#include "platform/task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;
namespace K = NeuTtsConstants;
using Clock = std::chrono::steady_clock;
using SynthesisError = NeuTtsSynthesizer::SynthesisError;

// Scores tested at once by sampleTopK before it looks at them one by one.
constexpr std::size_t kTopKBlock = 32;

neural::MultiArrayPtr output(const neural::FeatureProvider& outputs, std::string_view name,
                             const std::string& detail) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw SynthesisError::missingOutput(detail);
    return array;
}

} // namespace

SynthesisError SynthesisError::missingOutput(const std::string& detail) {
    return {Kind::missingOutput, "Model output '" + detail + "' missing or has unexpected type"};
}

SynthesisError SynthesisError::noSpeechGenerated() {
    return {Kind::noSpeechGenerated, "The language model produced no speech tokens"};
}

SynthesisError SynthesisError::nonFiniteOutput(const std::string& name) {
    return {Kind::nonFiniteOutput, "Model output '" + name + "' holds values that are not finite"};
}

SynthesisError SynthesisError::emptyText() {
    return {Kind::emptyText, "There is no text to speak."};
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const neural::MultiArray& array) {
    if (array.type() != neural::ElementType::Float16 && array.type() != neural::ElementType::Float32)
        throw SynthesisError::missingOutput("unexpected dataType " +
                                            std::to_string(neural::typeCode(array.type())));
    if (array.type() == neural::ElementType::Float32 && array.isContiguous()) {
        const float* first = array.data<float>();
        return std::vector<float>(first, first + array.count());
    }
    return neural::floatValues(array);
}

std::span<const float> NeuTtsSynthesizer::floatView(const neural::MultiArray& array,
                                                    std::vector<float>& widened) {
    if (array.type() == neural::ElementType::Float32 && array.isContiguous())
        return {array.data<float>(), static_cast<std::size_t>(array.count())};
    if (array.type() == neural::ElementType::Float16 && array.isContiguous()) {
        widened.resize(static_cast<std::size_t>(array.count()));
        neural::toFloat(std::span(array.data<neural::Half>(), widened.size()), widened);
        return widened;
    }
    widened = floatBuffer(array);
    return widened;
}

std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    const auto slots = static_cast<std::size_t>(std::max(k, 1));
    std::vector<float> scores(slots, -std::numeric_limits<float>::infinity());
    std::vector<std::int64_t> tokens(slots, -1);
    std::size_t smallest = 0;
    float floor = scores[0]; // the smallest kept score: only a score above it enters
    const std::size_t n = logits.size();
    for (std::size_t t = 0; t < n;) {
        // Once the slots hold good scores few others enter: a whole block of scores none of which is above
        // the floor (NaN never is) is passed over with one test the compiler vectorises.
        const std::size_t end = std::min(n, t + kTopKBlock);
        if (end - t == kTopKBlock) {
            int enters = 0; // an int, not a bool: GCC vectorises the reduction over ints only
            for (std::size_t j = 0; j < kTopKBlock; ++j)
                enters |= logits[t + j] > floor;
            if (enters == 0) {
                t = end;
                continue;
            }
        }
        for (; t < end; ++t) {
            const auto token = static_cast<std::int64_t>(t);
            if (excluding && token == *excluding)
                continue;
            if (!(logits[t] > floor))
                continue;
            scores[smallest] = logits[t];
            tokens[smallest] = token;
            smallest = 0;
            for (std::size_t s = 1; s < slots; ++s) {
                if (scores[s] < scores[smallest])
                    smallest = s;
            }
            floor = scores[smallest];
        }
    }
    if (tokens[0] < 0)
        throw SynthesisError::missingOutput("logits");
    const float m = *std::max_element(scores.begin(), scores.end());
    const float scale = 1.0f / std::max(temperature, 1e-6f);
    std::vector<float> weights(slots);
    float total = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        weights[s] = std::exp((scores[s] - m) * scale);
        total += weights[s];
    }
    if (!(total > 0))
        return tokens[0];
    for (float& weight : weights)
        weight /= total;
    float u = static_cast<float>(rng.uniform());
    std::int64_t lastFilled = tokens[0];
    for (std::size_t s = 0; s < slots; ++s) {
        if (tokens[s] >= 0)
            lastFilled = tokens[s];
        u -= weights[s];
        if (!(u > 0) && tokens[s] >= 0)
            return tokens[s];
    }
    // The draw outlived every slot (rounding), or stopped at an unfilled one: the last filled slot.
    return lastFilled;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int32_t>& codes) const {
    const auto n = static_cast<std::int64_t>(std::min<std::size_t>(codes.size(), K::maxCodecCodes));
    auto array = neural::MultiArray::make({1, n}, neural::ElementType::Int32);
    std::copy_n(codes.begin(), n, array->data<std::int32_t>());
    const auto outputs =
        models_.codec->prediction(neural::DictionaryFeatureProvider(neural::FeatureMap{{"codes", array}}));
    auto samples = floatBuffer(*output(outputs, "audio", "audio"));
    if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        throw SynthesisError::nonFiniteOutput("audio");
    return samples;
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature, int topK,
                                                        std::uint64_t seed, std::stop_token stop) const {
    if (std::find(K::speakers.begin(), K::speakers.end(), speaker) == K::speakers.end())
        throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
    const auto reference = NeuTtsPrompt::SpeakerReference::fromJson(
        platform::parseJson(readDataFile(models_.repoDir / NeuTtsModels::referenceFile(speaker))));
    const NeuTtsBpeTokenizer& tokenizer = *models_.tokenizer;
    const std::vector<std::int64_t> ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const std::int64_t endId = NeuTtsPrompt::special(tokenizer, NeuTtsPrompt::speechGenerationEnd);

    Result result;
    const auto prefillStart = Clock::now();
    auto inputIds = neural::MultiArray::make({1, K::prefillLength}, neural::ElementType::Int32);
    std::int32_t* idSlots = inputIds->data<std::int32_t>();
    for (std::size_t i = 0; i < ids.size(); ++i)
        idSlots[i] = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(ids[i], 0, std::numeric_limits<std::int32_t>::max()));
    auto inputLen = neural::MultiArray::make({1}, neural::ElementType::Int32);
    inputLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(ids.size());
    const auto prefill = models_.prefill->prediction(neural::DictionaryFeatureProvider(
        neural::FeatureMap{{"input_ids", inputIds}, {"input_len", inputLen}}));
    const auto logitsLast = prefill.multiArray("logits_last");
    const auto kvK = prefill.multiArray("kv_k");
    const auto kvV = prefill.multiArray("kv_v");
    if (!logitsLast || !kvK || !kvV)
        throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = secondsSince(prefillStart);

    const auto handOverStart = Clock::now();
    const auto state = models_.decode->makeState();
    seedState(*state, *kvK, *kvV, {.layerCount = K::layerCount, .layerElements = K::layerBlockSize});
    result.handOverSeconds = secondsSince(handOverStart);

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    // The scores of the latest step: a float32 output is read where it lies, others are widened into
    // `widened`.
    neural::MultiArrayPtr scores = logitsLast;
    std::vector<float> widened;
    auto stepId = neural::MultiArray::make({1, 1}, neural::ElementType::Int32);
    auto stepPosition = neural::MultiArray::make({1}, neural::ElementType::Int32);
    std::vector<std::int64_t> generated;
    std::int64_t position = static_cast<std::int64_t>(ids.size());
    while (position < K::maxContext - 1) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::optional<std::int64_t> excluded =
            generated.size() < static_cast<std::size_t>(K::minNewTokens) ? std::optional(endId)
                                                                         : std::nullopt;
        const std::int64_t token = sampleTopK(floatView(*scores, widened), topK, temperature, excluded, rng);
        generated.push_back(token);
        if (token == endId)
            break;
        stepId->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        stepPosition->data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        const auto step = models_.decode->prediction(neural::DictionaryFeatureProvider(neural::FeatureMap{
                                                         {"input_ids", stepId}, {"cur_len", stepPosition}}),
                                                     *state);
        scores = output(step, "logits", "logits");
        ++position;
    }
    result.decodeSeconds = secondsSince(decodeStart);
    result.generatedTokenCount = static_cast<std::int64_t>(generated.size());

    const std::vector<std::int32_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty())
        throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());
    const auto codecStart = Clock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = secondsSince(codecStart);
    return result;
}

} // namespace corvenna
