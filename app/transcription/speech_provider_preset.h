#pragma once

#include <array>
#include <string_view>

namespace vellorquin {

// A ready-made cloud speech setting offered on the Models settings page. Choosing one copies its endpoint
// and model into the settings; the preset itself is never stored.
struct SpeechProviderPreset {
    std::string_view id; // stable key, and the identity in lists
    std::string_view name;
    std::string_view endpoint;
    std::string_view model;

    friend constexpr bool operator==(const SpeechProviderPreset&, const SpeechProviderPreset&) = default;
};

inline constexpr std::string_view kOpenAITranscriptionEndpoint =
    "https://api.openai.com/v1/audio/transcriptions";

// In the order the settings page shows them.
inline constexpr std::array<SpeechProviderPreset, 5> kSpeechProviderPresets{{
    {"openai", "OpenAI", kOpenAITranscriptionEndpoint, "gpt-transcribe"},
    {"openai-whisper", "OpenAI Whisper · timestamps", kOpenAITranscriptionEndpoint, "whisper-1"},
    {"openai-diarize", "OpenAI speaker labels", kOpenAITranscriptionEndpoint, "gpt-4o-transcribe-diarize"},
    {"groq", "Groq", "https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3-turbo"},
    {"local-server", "Local OpenAI-compatible server", "http://localhost:8080/v1/audio/transcriptions",
     "whisper-1"},
}};

} // namespace vellorquin
