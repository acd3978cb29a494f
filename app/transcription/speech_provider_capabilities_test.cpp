#include "app/transcription/speech_provider_capabilities.h"
#include "app/transcription/speech_provider_preset.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

struct Expected {
    std::string responseFormat;
    bool supportsPrompt;
    bool supportsDiarization;
};

void expectCapabilities(const SpeechProviderCapabilities& actual, const Expected& expected,
                        const std::string& what) {
    EXPECT_EQ(actual.responseFormat, expected.responseFormat) << what;
    EXPECT_EQ(actual.supportsPrompt, expected.supportsPrompt) << what;
    EXPECT_EQ(actual.supportsDiarization, expected.supportsDiarization) << what;
    EXPECT_EQ(actual.maximumUploadBytes, 24000000) << what;
}

const Expected kPlain{"json", true, false};
const Expected kTimed{"verbose_json", true, false};
const Expected kDiarized{"diarized_json", false, true};

TEST(SpeechProviderCapabilities, DecidesByHostWithoutCaseAndByModelExactly) {
    struct Case {
        std::string endpoint;
        std::string model;
        Expected expected;
    } cases[] = {
        {"https://api.openai.com/v1/audio/transcriptions", "whisper-1", kTimed},
        {"https://api.openai.com/v1/audio/transcriptions", "gpt-4o-transcribe-diarize", kDiarized},
        {"https://api.openai.com/v1/audio/transcriptions", "gpt-transcribe", kPlain},
        {"https://api.openai.com/v1/audio/transcriptions", "Whisper-1", kPlain},
        {"https://api.openai.com/v1/audio/transcriptions", " whisper-1", kPlain},
        {"https://API.OpenAI.COM/v1/audio/transcriptions", "whisper-1", kTimed},
        {"https://API.OPENAI.COM:443/v1/audio/transcriptions", "gpt-4o-transcribe-diarize", kDiarized},
        {"https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3-turbo", kTimed},
        {"https://API.GROQ.COM/openai/v1/audio/transcriptions", "gpt-4o-transcribe-diarize", kTimed},
        {"https://api.groq.com/openai/v1/audio/transcriptions", "", kTimed},
        {"http://localhost:8080/v1/audio/transcriptions", "whisper-1", kPlain},
        {"http://127.0.0.1:8080/v1/audio/transcriptions", "gpt-4o-transcribe-diarize", kPlain},
        {"https://proxy.example/api.openai.com/v1/audio/transcriptions", "whisper-1", kPlain},
        {"https://api.openai.com.example/v1/audio/transcriptions", "whisper-1", kPlain},
        {"https://user@api.groq.evil/openai/v1/audio/transcriptions", "whisper-1", kPlain},
        {"file:///api.openai.com/v1", "whisper-1", kPlain},
        {"mailto:api.openai.com", "whisper-1", kPlain},
    };
    for (const auto& c : cases) {
        const auto url = platform::Url::parse(c.endpoint);
        ASSERT_TRUE(url) << c.endpoint;
        expectCapabilities(SpeechProviderCapabilities::resolve(url, c.model), c.expected,
                           c.endpoint + " with " + c.model);
    }
}

TEST(SpeechProviderCapabilities, AMissingOrUnparsableEndpointIsAnUnknownProvider) {
    expectCapabilities(SpeechProviderCapabilities::resolve(std::nullopt, "whisper-1"), kPlain, "no endpoint");
    expectCapabilities(SpeechProviderCapabilities::resolve(std::nullopt, "gpt-4o-transcribe-diarize"), kPlain,
                       "no endpoint, diarizing model");
    const auto unparsable = platform::Url::parse("https://api.openai.com /v1");
    expectCapabilities(SpeechProviderCapabilities::resolve(unparsable, "whisper-1"), kPlain, "unparsable");
}

TEST(SpeechProviderPreset, PresetsAreInSettingsOrderAndResolveAsTheirNamesPromise) {
    struct Case {
        std::string_view id;
        std::string_view name;
        Expected expected;
    } cases[] = {
        {"openai", "OpenAI", kPlain},
        {"openai-whisper", "OpenAI Whisper · timestamps", kTimed},
        {"openai-diarize", "OpenAI speaker labels", kDiarized},
        {"groq", "Groq", kTimed},
        {"local-server", "Local OpenAI-compatible server", kPlain},
    };
    ASSERT_EQ(kSpeechProviderPresets.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& preset = kSpeechProviderPresets[i];
        EXPECT_EQ(preset.id, cases[i].id);
        EXPECT_EQ(preset.name, cases[i].name);
        const auto url = platform::Url::parse(preset.endpoint);
        ASSERT_TRUE(url) << preset.endpoint;
        EXPECT_TRUE(url->path.ends_with("/v1/audio/transcriptions")) << preset.endpoint;
        expectCapabilities(SpeechProviderCapabilities::resolve(url, preset.model), cases[i].expected,
                           std::string(preset.id));
    }
    const auto& local = kSpeechProviderPresets.back();
    EXPECT_EQ(local.endpoint, "http://localhost:8080/v1/audio/transcriptions");
    EXPECT_EQ(local.model, "whisper-1");
}

} // namespace
} // namespace vellorquin
