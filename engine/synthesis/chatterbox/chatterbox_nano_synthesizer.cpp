#include "engine/synthesis/chatterbox/chatterbox_nano_synthesizer.h"

#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_flow_stages.h"
#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_token_sampler.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvenna {
namespace {

namespace N = ChatterboxNanoConstants;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using namespace ChatterboxSynthesisSteps;

// The logits, refused when too few or when none is finite (sampling would then draw token 0 for ever).
std::vector<float> logitsOf(const platform::neural::FeatureProvider& outputs, const char* model) {
    auto values = outputValues(outputs, model, "logits", N::outputVocabSize);
    values.resize(static_cast<std::size_t>(N::outputVocabSize));
    if (std::none_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
        throw ChatterboxError::processingFailed(std::string(model) + " output \"logits\" is not finite");
    return values;
}

} // namespace

std::vector<float> ChatterboxNanoSynthesizer::prefillEmbeds(std::span<const std::int64_t> textIds) const {
    const auto& cond = models_.voice->condEmb;
    constexpr std::int64_t width = N::hiddenSize;
    std::vector<float> embeds(static_cast<std::size_t>(N::prefillLength * width), 0.0F);
    std::copy(cond.values.begin(), cond.values.begin() + cond.rows * width, embeds.begin());
    float* row = embeds.data() + cond.rows * width;
    for (const std::int64_t id : textIds) {
        const auto text = tableRow(models_.tables->textEmb, id, N::hiddenSize, "text_emb");
        row = std::copy(text.begin(), text.end(), row);
    }
    const auto start = tableRow(models_.tables->speechEmb, N::startSpeechToken, N::hiddenSize, "speech_emb");
    std::copy(start.begin(), start.end(), row);
    return embeds;
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text,
                                                                        const Options& options,
                                                                        std::stop_token stop) const {
    const auto ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t condRows = models_.voice->condEmb.rows;
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t length = condRows + n + 1; // L
    if (length > N::prefillLength)
        throw ChatterboxError::textTooLong(n, N::prefillLength - 1 - condRows);

    Result result;
    throwIfStopped(stop);
    std::vector<float> logits;
    KeptDecoderState::Lease decoder;
    {
        const auto [prefill, prefillSeconds] =
            runPrefill(*models_.prefill, prefillEmbeds(ids), {1, N::prefillLength, N::hiddenSize}, length);
        const auto kvK = prefill.multiArray("kv_k");
        const auto kvV = prefill.multiArray("kv_v");
        if (!prefill.multiArray("logits") || !kvK || !kvV)
            throw ChatterboxError::processingFailed("prefill outputs missing");
        result.prefillSeconds = prefillSeconds;
        decoder = decoderState_->seeded(*models_.decode, *kvK, *kvV);
        logits = logitsOf(prefill, "prefill");
    } // the prefill's caches go before the decoding starts
    const auto decodeStart = Clock::now();

    SplitMix64 generator(options.seed);
    auto step = MultiArray::make({1, 1, N::hiddenSize}, ElementType::Float32);
    auto position = MultiArray::make({1}, ElementType::Int32);
    const std::int64_t maxSteps = std::min(N::maxContext - length - 1, N::maxNewTokens);
    const std::int64_t budget =
        generationBudget(models_.capacity, static_cast<std::int64_t>(models_.voice->promptTokens.size()));
    const ChatterboxNanoTokenSampler::Settings sampling{options.temperature, options.topK, options.topP,
                                                        options.repetitionPenalty};
    std::vector<std::int64_t> history;
    std::vector<std::int64_t> speech;
    const std::vector<std::int64_t> startOnly{N::startSpeechToken};
    for (std::int64_t s = 1;; ++s) {
        throwIfStopped(stop);
        const std::int64_t token = ChatterboxNanoTokenSampler::sample(
            logits, history.empty() ? std::span<const std::int64_t>(startOnly) : history, sampling,
            generator);
        history.push_back(token);
        if (token == N::stopSpeechToken) {
            result.decodeSteps = s;
            break;
        }
        if (token < N::speechVocabSize)
            speech.push_back(token);
        if (static_cast<std::int64_t>(speech.size()) > budget)
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);
        const auto row = tableRow(models_.tables->speechEmb, token, N::hiddenSize, "speech_emb");
        std::copy(row.begin(), row.end(), step->data<float>());
        position->data<std::int32_t>()[0] = static_cast<std::int32_t>(length + s - 1);
        throwIfStopped(stop);
        const auto decoded =
            models_.decode->prediction(platform::neural::DictionaryFeatureProvider(
                                           FeatureMap{{"inputs_embeds", step}, {"cur_len", position}}),
                                       *decoder.state);
        if (!decoded.multiArray("logits"))
            throw ChatterboxError::processingFailed("decode outputs missing");
        logits = logitsOf(decoded, "decode");
        if (s == maxSteps) {
            result.decodeSteps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);
    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    speech.insert(speech.end(), N::silenceTokenCount, N::silenceToken);

    const auto count = static_cast<std::int64_t>(speech.size());
    auto audio = runAudioStages(*models_.flow, *models_.vocoder, *models_.voice, speech,
                                {flowTokenBucket(models_.capacity), melFrameBucket(models_.capacity)},
                                generator, stop);
    result.samples = std::move(audio.samples);
    result.flowSeconds = audio.flowSeconds;
    result.vocoderSeconds = audio.vocoderSeconds;
    result.speechTokenCount = count;
    return result;
}

} // namespace corvenna
