#include "app/transcription/rewrite_protocol.h"

#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <algorithm>
#include <vector>

namespace vellorquin {
namespace {

using platform::Json;

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::vector<std::string> userMessages(std::string_view text, std::optional<std::string_view> context) {
    std::vector<std::string> messages;
    if (context && !context->empty()) {
        messages.push_back(std::string(RewriteProtocol::kContextPreamble) +
                           std::string(platform::unicode::firstCharacters(
                               *context, RewriteProtocol::kMaximumContextCharacters)));
    }
    messages.emplace_back(text);
    return messages;
}

Json userMessageObjects(const std::vector<std::string>& messages) {
    Json out = Json::array();
    for (const auto& content : messages)
        out.push_back({{"role", "user"}, {"content", content}});
    return out;
}

bool isGeminiModelCharacter(char c) {
    return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_';
}

// A query item's name decoded as the server will read it, so that "KEY" or "%6Bey" cannot slip the key
// through the address.
bool isKeyItem(std::string_view item) {
    const std::string_view name = item.substr(0, item.find('='));
    const auto decoded = platform::percentDecode(name);
    return platform::ascii::lowercased(decoded ? *decoded : std::string(name)) == "key";
}

// The query without its key items, in order; none when nothing is left.
std::optional<std::string> queryWithoutKey(const std::optional<std::string>& query) {
    if (!query)
        return std::nullopt;
    std::string kept;
    bool any = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query->find('&', start);
        const std::string_view item = std::string_view(*query).substr(start, end - start);
        if (!isKeyItem(item)) {
            if (any)
                kept += '&';
            kept += item;
            any = true;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return any ? std::optional<std::string>(kept) : std::nullopt;
}

// The endpoint with the request's model in place of the one it names, and without any key in its query.
std::string geminiUrl(const platform::Url& endpoint, std::string_view model) {
    if (model.starts_with("models/"))
        model.remove_prefix(7);
    const bool modelValid = !model.empty() && std::all_of(model.begin(), model.end(), isGeminiModelCharacter);
    constexpr std::string_view kModels = "/models/";
    constexpr std::string_view kMethod = ":generateContent";
    const std::size_t models = endpoint.path.find(kModels);
    if (!modelValid || models == std::string::npos || !endpoint.path.ends_with(kMethod))
        throw ProviderError(std::string(RewriteProtocol::kBadGeminiEndpoint));

    platform::Url url = endpoint;
    url.path = endpoint.path.substr(0, models + kModels.size()) + std::string(model) + std::string(kMethod);
    url.query = queryWithoutKey(endpoint.query);
    std::string text = url.string();
    if (!platform::Url::parse(text))
        throw ProviderError(std::string(RewriteProtocol::kInvalidGeminiEndpoint));
    return text;
}

// The elements of `object[key]` when it is an array of objects only; nothing for any other value.
std::vector<const Json*> objectsAt(const Json& object, std::string_view key) {
    std::vector<const Json*> out;
    if (!object.is_object())
        return out;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return out;
    for (const Json& element : *found) {
        if (!element.is_object())
            return {};
        out.push_back(&element);
    }
    return out;
}

const Json* memberAt(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringAt(const Json& object, std::string_view key) {
    const Json* value = memberAt(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

[[noreturn]] void throwOutputLimit() {
    throw ProviderError(std::string(RewriteProtocol::kOutputLimit));
}

std::string joinedLines(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += texts[i];
    }
    return out;
}

std::string openAIText(const Json& reply) {
    const auto choices = objectsAt(reply, "choices");
    if (choices.empty())
        return {};
    const Json& choice = *choices.front();
    if (stringAt(choice, "finish_reason") == "length")
        throwOutputLimit();
    const Json* message = memberAt(choice, "message");
    return message ? stringAt(*message, "content").value_or("") : std::string();
}

std::string anthropicText(const Json& reply) {
    if (stringAt(reply, "stop_reason") == "max_tokens")
        throwOutputLimit();
    std::vector<std::string> texts;
    for (const Json* block : objectsAt(reply, "content")) {
        if (stringAt(*block, "type") != "text")
            continue;
        if (auto text = stringAt(*block, "text"))
            texts.push_back(std::move(*text));
    }
    return joinedLines(texts);
}

std::string geminiText(const Json& reply) {
    const auto candidates = objectsAt(reply, "candidates");
    if (candidates.empty())
        return {};
    const Json& candidate = *candidates.front();
    if (stringAt(candidate, "finishReason") == "MAX_TOKENS")
        throwOutputLimit();
    const Json* content = memberAt(candidate, "content");
    if (content == nullptr)
        return {};
    std::vector<std::string> texts;
    for (const Json* part : objectsAt(*content, "parts")) {
        // Reasoning parts of thinking models are not the answer.
        const Json* thought = memberAt(*part, "thought");
        if (thought != nullptr && thought->is_boolean() && thought->get<bool>())
            continue;
        if (auto text = stringAt(*part, "text"))
            texts.push_back(std::move(*text));
    }
    return joinedLines(texts);
}

} // namespace

std::string RewriteProtocol::anthropicPathMessage() {
    return "Use " + std::string(kAnthropicMessagesUrl) + " for Claude formatting.";
}

RewriteProtocol::Kind RewriteProtocol::kind(const platform::Url& endpoint) {
    if (!endpoint.host)
        return Kind::openAICompatible;
    const std::string host = platform::unicode::lowercased(*endpoint.host);
    if (host == kAnthropicHost)
        return Kind::anthropic;
    if (host == kGeminiHost)
        return Kind::gemini;
    return Kind::openAICompatible;
}

platform::HttpRequest RewriteProtocol::request(std::string_view text, std::string_view instruction,
                                               const platform::Url& endpoint, std::string_view apiKey,
                                               std::string_view model,
                                               std::optional<std::string_view> context) {
    ProviderHTTP::validate(endpoint);
    if (platform::unicode::trimmed(model).empty())
        throw ProviderError(std::string(kMissingModel));
    const std::string system = std::string(kSystemPreamble) + std::string(instruction);
    const std::vector<std::string> messages = userMessages(text, context);

    platform::HttpRequest request;
    request.method = "POST";
    request.idleTimeout = kTimeout;
    request.headers.add("Content-Type", "application/json");
    Json body;
    switch (kind(endpoint)) {
    case Kind::openAICompatible: {
        request.url = endpoint.string();
        Json all = Json::array({{{"role", "system"}, {"content", system}}});
        for (const Json& message : userMessageObjects(messages))
            all.push_back(message);
        body = {{"model", model}, {"messages", std::move(all)}, {"stream", false}};
        if (!apiKey.empty())
            request.headers.add("Authorization", "Bearer " + std::string(apiKey));
        break;
    }
    case Kind::anthropic: {
        if (endpoint.path != "/v1/messages")
            throw ProviderError(anthropicPathMessage());
        request.url = endpoint.string();
        body = {{"model", model},
                {"max_tokens", kMaximumOutputTokens},
                {"system", system},
                {"messages", userMessageObjects(messages)},
                {"stream", false}};
        request.headers.add("x-api-key", std::string(apiKey));
        request.headers.add("anthropic-version", std::string(kAnthropicVersion));
        break;
    }
    case Kind::gemini: {
        request.url = geminiUrl(endpoint, model);
        Json parts = Json::array();
        for (const auto& message : messages)
            parts.push_back({{"text", message}});
        body = {{"systemInstruction", {{"parts", Json::array({{{"text", system}}})}}},
                {"contents", Json::array({{{"role", "user"}, {"parts", std::move(parts)}}})},
                {"generationConfig", {{"maxOutputTokens", kMaximumOutputTokens}}}};
        request.headers.add("x-goog-api-key", std::string(apiKey));
        break;
    }
    }
    request.body = platform::writeJson(body);
    return request;
}

std::string RewriteProtocol::decode(std::string_view body, const platform::Url& endpoint) {
    const Json reply = platform::parseJson(body);
    if (!reply.is_object() && !reply.is_array()) {
        throw platform::JsonDecodeError(
            "The data is not valid JSON (the top level must be an object or an array).");
    }
    if (!reply.is_object())
        throw ProviderError(std::string(kInvalidResponse));
    std::string text;
    switch (kind(endpoint)) {
    case Kind::openAICompatible:
        text = openAIText(reply);
        break;
    case Kind::anthropic:
        text = anthropicText(reply);
        break;
    case Kind::gemini:
        text = geminiText(reply);
        break;
    }
    const std::string_view trimmed = platform::unicode::trimmed(text);
    if (trimmed.empty())
        throw ProviderError(std::string(kNoText));
    return std::string(trimmed);
}

} // namespace vellorquin
