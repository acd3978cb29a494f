#include "engine/synthesis/chatterbox/chatterbox_flow_stages.h"

#include "engine/foundation/scalar_array.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"
#include "platform/host.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;

constexpr std::int64_t melChannels = 80;
constexpr std::int64_t featureWidth = 80;
constexpr std::int64_t embeddingValues = 192;
constexpr std::int64_t harmonics = 9;
constexpr std::int64_t samplesPerFrame = 480;

unsigned noiseThreads() {
    return std::min(4u, platform::host::usableProcessorCount());
}

// The output's values, refused when missing, shorter than needed or not finite.
std::vector<float> finiteOutput(const platform::neural::FeatureProvider& outputs, const char* model,
                                const char* name, std::int64_t needed) {
    auto values = ChatterboxSynthesisSteps::outputValues(outputs, model, name, needed);
    if (!std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
        throw ChatterboxError::processingFailed(std::string(model) + " output \"" + name +
                                                "\" is not finite");
    return values;
}

} // namespace

std::vector<float> ChatterboxFlowStages::runFlow(const platform::neural::Model& flow,
                                                 const ChatterboxTables::Voice& voice,
                                                 std::span<const std::int64_t> speechTokens,
                                                 const Buckets& buckets, SplitMix64& generator) {
    const auto prompt = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t total = prompt + static_cast<std::int64_t>(speechTokens.size());
    if (total > buckets.tokens || 2 * total > buckets.frames ||
        static_cast<std::int64_t>(voice.promptFeat.values.size()) > buckets.frames * featureWidth ||
        static_cast<std::int64_t>(voice.embedding.size()) != embeddingValues) {
        throw ChatterboxError::processingFailed("flow inputs do not fit the buckets (" +
                                                std::to_string(total) + " tokens)");
    }
    auto tokens = MultiArray::make({1, buckets.tokens}, ElementType::Int32);
    std::int32_t* tokenValues = tokens->data<std::int32_t>();
    for (std::int64_t i = 0; i < prompt; ++i)
        tokenValues[i] = voice.promptTokens[static_cast<std::size_t>(i)];
    for (std::size_t i = 0; i < speechTokens.size(); ++i)
        tokenValues[prompt + static_cast<std::int64_t>(i)] = static_cast<std::int32_t>(speechTokens[i]);
    auto promptFeat = MultiArray::make({1, buckets.frames, featureWidth}, ElementType::Float32);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->data<float>());
    auto embedding = MultiArray::make({1, embeddingValues}, ElementType::Float32);
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->data<float>());
    auto z = MultiArray::make({1, melChannels, buckets.frames}, ElementType::Float32);
    float* noise = z->data<float>();
    for (std::int64_t c = 0; c < melChannels; ++c)
        fillGaussians(generator, std::span(noise + c * buckets.frames, static_cast<std::size_t>(2 * total)));
    const platform::neural::DictionaryFeatureProvider inputs(FeatureMap{
        {"tokens", tokens},
        {"token_len", int32Scalar(total)},
        {"prompt_len", int32Scalar(prompt)},
        {"prompt_feat", promptFeat},
        {"embedding", embedding},
        {"z", z},
    });
    return finiteOutput(flow.prediction(inputs), "flow", "mel", melChannels * buckets.frames);
}

SplitMix64 ChatterboxFlowStages::afterFlowAndPhases(SplitMix64 generator, std::int64_t totalTokens) {
    // runFlow: two outputs a Gaussian, 2 × totalTokens of them in each mel channel; then one a phase.
    generator.skip(2 * static_cast<std::uint64_t>(melChannels * 2 * totalTokens) + (harmonics - 1));
    return generator;
}

platform::neural::MultiArrayPtr ChatterboxFlowStages::noiseArray(std::int64_t frames) {
    return MultiArray::make({1, harmonics, frames * samplesPerFrame}, ElementType::Float32,
                            {.rowMultiple = 1, .zeroFill = false});
}

void ChatterboxFlowStages::drawNoise(SplitMix64 generator, platform::neural::MultiArray& noise) {
    fillGaussians(generator, std::span(noise.data<float>(), static_cast<std::size_t>(noise.count())),
                  noiseThreads());
}

std::vector<float> ChatterboxFlowStages::runVocoder(const platform::neural::Model& vocoder,
                                                    std::span<const float> melBuffer, std::int64_t melFrames,
                                                    std::int64_t promptTokens, const Buckets& buckets,
                                                    SplitMix64& generator,
                                                    platform::neural::MultiArrayPtr noise) {
    const std::int64_t promptFrames = 2 * promptTokens;
    if (melFrames < 0 || promptFrames + melFrames > buckets.frames ||
        static_cast<std::int64_t>(melBuffer.size()) < melChannels * buckets.frames)
        throw ChatterboxError::processingFailed("vocoder inputs do not fit the buckets");
    auto mel = MultiArray::make({1, melChannels, buckets.frames}, ElementType::Float32);
    float* melValues = mel->data<float>();
    for (std::int64_t c = 0; c < melChannels; ++c) {
        const auto source = melBuffer.subspan(static_cast<std::size_t>(c * buckets.frames + promptFrames),
                                              static_cast<std::size_t>(melFrames));
        std::copy(source.begin(), source.end(), melValues + c * buckets.frames);
    }
    auto phase = MultiArray::make({1, harmonics, 1}, ElementType::Float32);
    float* phases = phase->data<float>();
    phases[0] = 0.0F;
    for (std::int64_t h = 1; h < harmonics; ++h) {
        const auto u = static_cast<float>(generator.uniform());
        phases[h] = (u + u) * pi - pi;
    }
    const std::int64_t samples = buckets.frames * samplesPerFrame;
    if (!noise) {
        noise = noiseArray(buckets.frames);
        drawNoise(generator, *noise);
    } else if (noise->shape() != platform::neural::Shape{1, harmonics, samples} ||
               noise->type() != ElementType::Float32)
        throw ChatterboxError::processingFailed("vocoder noise drawn ahead does not fit the bucket");
    generator.skip(2 * static_cast<std::uint64_t>(harmonics * samples));
    const platform::neural::DictionaryFeatureProvider inputs(
        FeatureMap{{"mel", mel}, {"phase_vec", phase}, {"noise", noise}});
    auto audio = finiteOutput(vocoder.prediction(inputs), "vocoder", "audio", 0);
    const auto keep = static_cast<std::size_t>(melFrames * samplesPerFrame);
    if (audio.size() > keep)
        audio.resize(keep);
    const std::size_t silent = std::min<std::size_t>(audio.size(), samplesPerFrame);
    std::fill(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(silent), 0.0F);
    for (std::size_t i = 0; i < static_cast<std::size_t>(samplesPerFrame); ++i) {
        const std::size_t at = samplesPerFrame + i;
        if (at >= audio.size())
            break;
        const float weight = (std::cos(static_cast<float>(i) * pi / -479.0F + pi) + 1.0F) * 0.5F;
        audio[at] *= weight;
    }
    return audio;
}

} // namespace corvenna
