#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace vellorquin {

struct AppSettings;

// One-click starting points for the language-model connection used for formatting, notes and questions.
enum class ProviderPreset { openAI, anthropic, gemini, groq, ollama, lmStudio };

inline constexpr std::array<ProviderPreset, 6> kAllProviderPresets{
    ProviderPreset::openAI, ProviderPreset::anthropic, ProviderPreset::gemini,
    ProviderPreset::groq,   ProviderPreset::ollama,    ProviderPreset::lmStudio};

std::string_view menuLabel(ProviderPreset preset);
std::string_view endpoint(ProviderPreset preset);

// Choosing a preset sets the rewrite endpoint and empties the model (the store also empties its key field).
void apply(ProviderPreset preset, AppSettings& settings);

// "Use installed Ollama qwen3:8b".
inline constexpr std::string_view kInstalledOllamaModel = "qwen3:8b";
void applyInstalledOllama(AppSettings& settings);

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::ProviderPreset> {
    using P = vellorquin::ProviderPreset;
    static constexpr std::array<std::pair<P, std::string_view>, 6> names{{
        {P::openAI, "openAI"},
        {P::anthropic, "anthropic"},
        {P::gemini, "gemini"},
        {P::groq, "groq"},
        {P::ollama, "ollama"},
        {P::lmStudio, "lmStudio"},
    }};
};
