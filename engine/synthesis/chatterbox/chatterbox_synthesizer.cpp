#include "engine/synthesis/chatterbox/chatterbox_synthesizer.h"

#include "engine/synthesis/chatterbox/chatterbox_alignment_analyzer.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_flow_stages.h"
#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"
#include "engine/synthesis/chatterbox/chatterbox_token_sampler.h"
#include "platform/unicode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

namespace C = ChatterboxConstants;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using namespace ChatterboxSynthesisSteps;

// cond + w (cond − uncond) over the two batch rows of the logits; refuses NaN, +∞ and rows with nothing
// finite, on which sampling would draw token 0 for ever.
void combineGuidance(std::span<const float> logits, float weight, std::vector<float>& combined,
                     const char* model) {
    bool anyFinite = false;
    for (std::int64_t k = 0; k < C::outputVocabSize; ++k) {
        const float cond = logits[static_cast<std::size_t>(k)];
        const float uncond = logits[static_cast<std::size_t>(C::outputVocabSize + k)];
        const float value = cond + weight * (cond - uncond);
        if (std::isnan(value) || value == std::numeric_limits<float>::infinity())
            throw ChatterboxError::processingFailed(std::string(model) + " output \"logits\" is not finite");
        anyFinite = anyFinite || std::isfinite(value);
        combined[static_cast<std::size_t>(k)] = value;
    }
    if (!anyFinite)
        throw ChatterboxError::processingFailed(std::string(model) + " output \"logits\" is not finite");
}

// The prefill's "align_attn" (three heads × two rows × the context) to two rows of contextLen values.
std::vector<std::vector<float>> prefillAlignRows(std::span<const float> a, std::int64_t contextLen) {
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t r = 0; r < 2; ++r) {
        for (std::int64_t k = 0; k < contextLen; ++k) {
            const auto at = static_cast<std::size_t>(k + r * C::maxContext);
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] =
                (a[at] + a[at + 2 * C::maxContext] + a[at + 4 * C::maxContext]) / 3.0F;
        }
    }
    return rows;
}

std::vector<float> decodeAlignRow(std::span<const float> a, std::int64_t contextLen) {
    std::vector<float> row(static_cast<std::size_t>(std::max<std::int64_t>(contextLen, 0)));
    for (std::size_t k = 0; k < row.size(); ++k)
        row[k] = (a[k] + a[C::maxContext + k] + a[2 * C::maxContext + k]) / 3.0F;
    return row;
}

} // namespace

std::vector<float> ChatterboxSynthesizer::prefillEmbeds(std::span<const std::int64_t> textIds) const {
    const auto& tables = *models_.tables;
    const auto& cond = models_.voice->condEmb;
    const std::int64_t condRows = cond.rows;
    constexpr std::int64_t width = C::hiddenSize;
    std::vector<float> embeds(static_cast<std::size_t>(2 * C::prefillLength * width), 0.0F);
    const auto bos = tableRow(tables.speechEmb, C::startSpeechToken, C::hiddenSize, "speech_emb");
    const auto bosPosition = tableRow(tables.speechPos, 0, C::hiddenSize, "speech_pos_emb");
    for (std::int64_t b = 0; b < 2; ++b) {
        float* batch = embeds.data() + b * C::prefillLength * width;
        std::copy(cond.values.begin(), cond.values.begin() + condRows * width, batch);
        for (std::size_t j = 0; j < textIds.size(); ++j) {
            float* row = batch + (condRows + static_cast<std::int64_t>(j)) * width;
            const auto position =
                tableRow(tables.textPos, static_cast<std::int64_t>(j), C::hiddenSize, "text_pos_emb");
            if (b == 0) {
                const auto text = tableRow(tables.textEmb, textIds[j], C::hiddenSize, "text_emb");
                for (std::int64_t k = 0; k < width; ++k)
                    row[k] = text[static_cast<std::size_t>(k)] + position[static_cast<std::size_t>(k)];
            } else {
                std::copy(position.begin(), position.end(), row);
            }
        }
        for (std::int64_t r = 0; r < 2; ++r) {
            float* row = batch + (condRows + static_cast<std::int64_t>(textIds.size()) + r) * width;
            for (std::int64_t k = 0; k < width; ++k)
                row[k] = bos[static_cast<std::size_t>(k)] + bosPosition[static_cast<std::size_t>(k)];
        }
    }
    return embeds;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text,
                                                                std::string_view language,
                                                                const Options& options,
                                                                std::stop_token stop) const {
    const std::string code = platform::unicode::lowercased(language);
    if (!C::supportedLanguages().contains(code))
        throw ChatterboxError::unsupportedLanguage(code);
    std::vector<std::int64_t> ids = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    ids.insert(ids.begin(), C::startTextToken);
    ids.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t condRows = models_.voice->condEmb.rows;
    const std::int64_t length = condRows + n + 2; // L
    if (length > C::prefillLength)
        throw ChatterboxError::textTooLong(n, C::prefillLength - 2 - condRows);

    Result result;
    throwIfStopped(stop);
    std::vector<float> logits;
    std::vector<std::vector<float>> rows;
    KeptDecoderState::Lease decoder;
    {
        const auto [prefill, prefillSeconds] =
            runPrefill(*models_.prefill, prefillEmbeds(ids), {2, C::prefillLength, C::hiddenSize}, length);
        const auto kvK = prefill.multiArray("kv_k");
        const auto kvV = prefill.multiArray("kv_v");
        if (!prefill.multiArray("logits") || !prefill.multiArray("align_attn") || !kvK || !kvV)
            throw ChatterboxError::processingFailed("prefill outputs missing");
        result.prefillSeconds = prefillSeconds;
        decoder = decoderState_->seeded(*models_.decode, *kvK, *kvV);
        logits = outputValues(prefill, "prefill", "logits", 2 * C::outputVocabSize);
        rows = prefillAlignRows(outputValues(prefill, "prefill", "align_attn", 4 * C::maxContext + length),
                                length);
    } // the prefill's caches (half a gigabyte of float32) go before the decoding starts
    const auto decodeStart = Clock::now();

    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + n, C::stopSpeechToken);
    SplitMix64 generator(options.seed);
    const char* source = "prefill";
    auto step = MultiArray::make({2, 1, C::hiddenSize}, ElementType::Float32);
    auto position = MultiArray::make({1}, ElementType::Int32);
    const std::int64_t maxSteps = std::min(C::maxContext - length - 1, C::maxNewTokens);
    std::vector<std::int64_t> generated{C::startSpeechToken};
    std::vector<std::int64_t> speech;
    std::vector<float> combined(static_cast<std::size_t>(C::outputVocabSize));
    const ChatterboxTokenSampler::Settings sampling{options.temperature, options.repetitionPenalty,
                                                    options.minP, options.topP};
    for (std::int64_t s = 0;; ++s) {
        throwIfStopped(stop);
        combineGuidance(logits, options.cfgWeight, combined, source);
        std::vector<std::span<const float>> spans(rows.begin(), rows.end());
        analyzer.step(combined, spans, generated.back());
        const std::int64_t token = ChatterboxTokenSampler::sample(combined, generated, sampling, generator);
        generated.push_back(token);
        if (token == C::stopSpeechToken) {
            result.decodeSteps = s + 1;
            break;
        }
        if (token < C::speechVocabSize)
            speech.push_back(token);
        const auto tokenRow = tableRow(models_.tables->speechEmb, token, C::hiddenSize, "speech_emb");
        const auto positionRow = tableRow(models_.tables->speechPos, s + 1, C::hiddenSize, "speech_pos_emb");
        float* stepValues = step->data<float>();
        for (std::int64_t k = 0; k < C::hiddenSize; ++k) {
            const float x = tokenRow[static_cast<std::size_t>(k)] + positionRow[static_cast<std::size_t>(k)];
            stepValues[k] = x;
            stepValues[C::hiddenSize + k] = x;
        }
        position->data<std::int32_t>()[0] = static_cast<std::int32_t>(length + s);
        throwIfStopped(stop);
        const auto decoded =
            models_.decode->prediction(platform::neural::DictionaryFeatureProvider(
                                           FeatureMap{{"inputs_embeds", step}, {"cur_len", position}}),
                                       *decoder.state);
        if (!decoded.multiArray("logits") || !decoded.multiArray("align_attn"))
            throw ChatterboxError::processingFailed("decode outputs missing");
        logits = outputValues(decoded, "decode", "logits", 2 * C::outputVocabSize);
        source = "decode";
        const std::int64_t context = length + s + 1;
        rows = {decodeAlignRow(outputValues(decoded, "decode", "align_attn", 2 * C::maxContext + context),
                               context)};
        if (s + 1 == maxSteps) {
            result.decodeSteps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);
    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto prompt = static_cast<std::int64_t>(models_.voice->promptTokens.size());
    const auto count = static_cast<std::int64_t>(speech.size());
    if (prompt + count > C::flowTokenBucket)
        throw ChatterboxError::generationTooLong(count, C::flowTokenBucket - prompt);

    auto audio = runAudioStages(*models_.flow, *models_.vocoder, *models_.voice, speech,
                                {C::flowTokenBucket, C::melFrameBucket}, generator, stop);
    result.samples = std::move(audio.samples);
    result.flowSeconds = audio.flowSeconds;
    result.vocoderSeconds = audio.vocoderSeconds;
    result.speechTokenCount = count;
    return result;
}

} // namespace corvenna
