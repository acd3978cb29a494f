#include "app/meetings/meeting_language_model_service.h"

#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "app/transcription/rewrite_protocol.h"
#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace vellorquin {

bool MeetingLanguageModelService::isLocalOllama(const platform::Url& endpoint) {
    if (!endpoint.host)
        return false;
    const std::string host = platform::ascii::lowercased(*endpoint.host);
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    return loopback && endpoint.port == kOllamaPort && endpoint.path == kOllamaCompatiblePath;
}

platform::HttpRequest MeetingLanguageModelService::request(std::string_view text,
                                                           std::string_view instruction,
                                                           const platform::Url& endpoint,
                                                           std::string_view model, std::string_view key) {
    const bool ollama = isLocalOllama(endpoint);
    const std::string_view caption = platform::unicode::lastCharacters(text, kMaximumCaptionCharacters);
    platform::HttpRequest request = RewriteProtocol::request(caption, instruction, endpoint, key, model);
    platform::Json body = platform::parseJson(request.body);
    if (ollama) {
        platform::Url chat = endpoint;
        chat.path = std::string(kOllamaChatPath);
        chat.query.reset();
        chat.fragment.reset();
        request.url = chat.string();
        body["think"] = false;
        body["options"] = {{"num_predict", kMaximumOutputTokens}, {"temperature", 0}};
    } else if (RewriteProtocol::kind(endpoint) == RewriteProtocol::Kind::gemini) {
        body["generationConfig"] = {{"maxOutputTokens", kMaximumOutputTokens}};
    } else {
        body["max_tokens"] = kMaximumOutputTokens;
    }
    request.idleTimeout = kTimeout;
    request.totalTimeout = kTimeout;
    request.body = body.dump();
    return request;
}

std::string MeetingLanguageModelService::translate(std::string_view text, std::string_view instruction,
                                                   const platform::Url& endpoint, std::string_view model,
                                                   std::string_view key, std::stop_token stop) {
    const platform::HttpRequest built = request(text, instruction, endpoint, model, key);
    const std::string reply = ProviderHTTP::send(built, stop);
    std::string translation;
    if (isLocalOllama(endpoint)) {
        const platform::Json document = platform::parseJson(reply);
        const auto incomplete = [] { return ProviderError(std::string(kIncomplete)); };
        if (!document.is_object() || !document.contains("done") || !document["done"].is_boolean() ||
            !document["done"].get<bool>())
            throw incomplete();
        if (document.contains("done_reason") && document["done_reason"].is_string() &&
            document["done_reason"].get<std::string>() == "length")
            throw incomplete();
        if (!document.contains("message") || !document["message"].is_object() ||
            !document["message"].contains("content") || !document["message"]["content"].is_string())
            throw incomplete();
        translation = document["message"]["content"].get<std::string>();
    } else {
        translation = RewriteProtocol::decode(reply, endpoint);
    }
    if (platform::unicode::trimmed(translation).empty())
        throw ProviderError(std::string(kNoText));
    return std::string(platform::unicode::firstCharacters(translation, kMaximumTranslationCharacters));
}

} // namespace vellorquin
