#pragma once

#include "platform/http.h"
#include "platform/url.h"

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace vellorquin {

// One caption translated by the saved default text provider: the rewrite request of the endpoint's wire shape
// with a short output limit, or, for a local Ollama server configured through its OpenAI-compatible route,
// its own chat route without thinking and at temperature 0. Stateless; any thread.
struct MeetingLanguageModelService {
    static constexpr std::size_t kMaximumCaptionCharacters = 480;
    static constexpr int kMaximumOutputTokens = 512;
    static constexpr std::chrono::seconds kTimeout{45};
    static constexpr std::size_t kMaximumTranslationCharacters = 8000;
    static constexpr std::uint16_t kOllamaPort = 11434;
    static constexpr std::string_view kOllamaCompatiblePath = "/v1/chat/completions";
    static constexpr std::string_view kOllamaChatPath = "/api/chat";
    static constexpr std::string_view kIncomplete =
        "The translation model did not return a complete response. Try a faster model or shorter speech.";
    static constexpr std::string_view kNoText =
        "The translation model returned no text. Choose another model or translation engine.";

    // A loopback host, the explicit port 11434 and exactly the path "/v1/chat/completions".
    static bool isLocalOllama(const platform::Url& endpoint);
    // The request for the last 480 characters of the caption. Throws the rewrite request's errors.
    static platform::HttpRequest request(std::string_view text, std::string_view instruction,
                                         const platform::Url& endpoint, std::string_view model,
                                         std::string_view key);
    // Sends the request and reads the translation (its first 8000 characters). Throws ProviderError with
    // kIncomplete or kNoText, the provider's and the decoder's errors. Blocking.
    static std::string translate(std::string_view text, std::string_view instruction,
                                 const platform::Url& endpoint, std::string_view model, std::string_view key,
                                 std::stop_token stop = {});
};

} // namespace vellorquin
