#include "app/library/provider_preset.h"

#include "app/library/app_settings.h"

namespace vellorquin {

std::string_view menuLabel(ProviderPreset preset) {
    switch (preset) {
    case ProviderPreset::openAI:
        return "OpenAI";
    case ProviderPreset::anthropic:
        return "Claude";
    case ProviderPreset::gemini:
        return "Gemini";
    case ProviderPreset::groq:
        return "Groq";
    case ProviderPreset::ollama:
        return "Ollama (local)";
    case ProviderPreset::lmStudio:
        return "LM Studio (local)";
    }
    return {};
}

std::string_view endpoint(ProviderPreset preset) {
    switch (preset) {
    case ProviderPreset::openAI:
        return "https://api.openai.com/v1/chat/completions";
    case ProviderPreset::anthropic:
        return "https://api.anthropic.com/v1/messages";
    case ProviderPreset::gemini:
        return "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash:generateContent";
    case ProviderPreset::groq:
        return "https://api.groq.com/openai/v1/chat/completions";
    case ProviderPreset::ollama:
        return "http://localhost:11434/v1/chat/completions";
    case ProviderPreset::lmStudio:
        return "http://localhost:1234/v1/chat/completions";
    }
    return {};
}

void apply(ProviderPreset preset, AppSettings& settings) {
    settings.rewriteEndpoint = std::string(endpoint(preset));
    settings.rewriteModel.clear();
}

void applyInstalledOllama(AppSettings& settings) {
    settings.rewriteEndpoint = std::string(endpoint(ProviderPreset::ollama));
    settings.rewriteModel = std::string(kInstalledOllamaModel);
}

} // namespace vellorquin
