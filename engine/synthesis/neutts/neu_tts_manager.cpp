#include "engine/synthesis/neutts/neu_tts_manager.h"

#include "engine/foundation/number_text.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"
#include "engine/synthesis/neutts/neu_tts_synthesizer.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory)
    : directory_(std::move(directory)) {}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (models_)
            return;
    }
    NeuTtsModels loaded = NeuTtsModels::load(directory_, progressHandler, stop);
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    logger_.info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, int topK,
                                               std::uint64_t seed, std::stop_token stop) {
    if (platform::unicode::trimmed(text).empty())
        throw NeuTtsSynthesizer::SynthesisError::emptyText();
    initialize(nullptr, stop);
    std::optional<NeuTtsModels> models;
    {
        std::lock_guard lock(mutex_);
        models = models_;
    }
    const auto result =
        NeuTtsSynthesizer(*models).synthesize(text, speaker, emotion, temperature, topK, seed, stop);
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    const double perToken = result.decodeSeconds * 1000 /
                            static_cast<double>(std::max<std::int64_t>(result.generatedTokenCount, 1));
    logger_.info("Synthesized " + number_text::fixed(seconds, 2) + "s (" + std::to_string(result.codeCount) +
                 " codes): prefill " +
                 std::to_string(static_cast<std::int64_t>(result.prefillSeconds * 1000)) + "ms, decode " +
                 number_text::fixed(perToken, 1) + "ms/token, codec " +
                 std::to_string(static_cast<std::int64_t>(result.codecSeconds * 1000)) + "ms");
    return {result.samples, NeuTtsConstants::sampleRate};
}

} // namespace corvenna
