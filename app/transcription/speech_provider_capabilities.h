#pragma once

#include "platform/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// What one OpenAI-compatible speech provider accepts, decided per request from its host and the model.
struct SpeechProviderCapabilities {
    static constexpr std::string_view kOpenAIHost = "api.openai.com";
    static constexpr std::string_view kGroqHost = "api.groq.com";
    // Below the common 25 MB limit, leaving room for the multipart envelope.
    static constexpr std::int64_t kMaximumUploadBytes = 24'000'000;

    std::int64_t maximumUploadBytes = kMaximumUploadBytes;
    std::string responseFormat =
        "json";                 // the "response_format" form field: "json", "verbose_json" or "diarized_json"
    bool supportsPrompt = true; // whether the "prompt" form field may be sent
    bool supportsDiarization = false; // whether the request asks for speaker labels

    friend bool operator==(const SpeechProviderCapabilities&, const SpeechProviderCapabilities&) = default;

    // The host is compared without case; the model exactly. A missing endpoint, or one without a host, is
    // treated like any unknown provider. Never fails.
    static SpeechProviderCapabilities resolve(const std::optional<platform::Url>& endpoint,
                                              std::string_view model);
};

} // namespace vellorquin
