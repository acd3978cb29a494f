#include "engine/synthesis/pockettts/pocket_tts_mimi_state.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"

#include <algorithm>
#include <cstring>

namespace corvenna::PocketTtsSynthesizer {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;

MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& mimiKeys) {
    const auto folder = root / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto tensor = MultiArray::make(shape, ElementType::Float32);
        if (tensor->count() > 0) {
            const auto file = folder / (name + ".bin");
            std::error_code error;
            if (std::filesystem::exists(file, error)) {
                const auto bytes = readDataFile(file, "the Mimi state file ");
                if (bytes.size() == static_cast<std::size_t>(tensor->count()) * 4)
                    std::memcpy(tensor->rawData(), bytes.data(), bytes.size());
            }
        }
        state.tensors[name] = std::move(tensor);
    }
    return state;
}

std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state,
                                  const platform::neural::Model& model, const PocketTtsMimiKeys& mimiKeys) {
    constexpr auto latentDim = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    if (latent.size() < latentDim)
        throw PocketTTSError::processingFailed("Mimi decoder latent has " + std::to_string(latent.size()) +
                                               " values, expected " + std::to_string(latentDim));
    auto latentArray = MultiArray::make({1, PocketTtsConstants::latentDim}, ElementType::Float32);
    std::copy_n(latent.begin(), latentDim, latentArray->data<float>());
    FeatureMap inputs{{"latent", std::move(latentArray)}};
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto found = state.tensors.find(pair.input);
        if (found == state.tensors.end())
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs.insert_or_assign(pair.input, found->second);
    }
    const auto output = model.prediction(DictionaryFeatureProvider(std::move(inputs)));
    const auto audio = output.multiArray(mimiKeys.audioOutput);
    if (!audio)
        throw PocketTTSError::processingFailed("Missing Mimi audio output");
    if (audio->count() < PocketTtsConstants::samplesPerFrame)
        throw PocketTTSError::processingFailed("Mimi audio output holds " + std::to_string(audio->count()) +
                                               " samples, expected " +
                                               std::to_string(PocketTtsConstants::samplesPerFrame));
    auto samples = platform::neural::floatValues(*audio, PocketTtsConstants::samplesPerFrame);
    for (const auto& pair : mimiKeys.stateMapping) {
        auto next = output.multiArray(pair.output);
        if (!next)
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " +
                                                   pair.input + ")");
        state.tensors[pair.input] = std::move(next);
    }
    return samples;
}

} // namespace corvenna::PocketTtsSynthesizer
