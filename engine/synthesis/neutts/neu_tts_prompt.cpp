#include "engine/synthesis/neutts/neu_tts_prompt.h"

#include "engine/synthesis/neutts/neu_tts_bpe_tokenizer.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna::NeuTtsPrompt {
namespace {

template <std::size_t N> std::string joined(const std::array<std::string_view, N>& names) {
    std::string out;
    for (const std::string_view name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

} // namespace

SpeakerReference SpeakerReference::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::vector<std::int32_t>>("codes"), reader.required<std::string>("text")};
}

platform::Json SpeakerReference::toJson() const {
    return {{"codes", codes}, {"text", text}};
}

PromptError PromptError::unknownSpeaker(std::string_view speaker) {
    return {Kind::unknownSpeaker, "Unknown speaker '" + std::string(speaker) +
                                      "'. Available: " + joined(NeuTtsConstants::speakers)};
}

PromptError PromptError::unknownEmotion(std::string_view emotion) {
    return {Kind::unknownEmotion, "Unknown emotion '" + std::string(emotion) +
                                      "'. Available: " + joined(NeuTtsConstants::emotions)};
}

PromptError PromptError::missingSpecialToken(std::string_view token) {
    return {Kind::missingSpecialToken,
            "Special token " + std::string(token) + " missing from tokenizer vocabulary"};
}

PromptError PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    return {Kind::promptTooLong, "Prompt is " + std::to_string(length) + " tokens; prefill window is " +
                                     std::to_string(limit) + ". Use shorter text."};
}

std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, std::string_view token) {
    const std::string key(token);
    if (const auto added = tokenizer.addedTokens().find(key); added != tokenizer.addedTokens().end())
        return added->second;
    if (const auto vocab = tokenizer.vocab().find(key); vocab != tokenizer.vocab().end())
        return vocab->second;
    throw PromptError::missingSpecialToken(token);
}

std::string normalized(std::string_view text) {
    std::string out(text);
    out = platform::unicode::replacingAll(out, "\u2018", "'");
    out = platform::unicode::replacingAll(out, "\u2019", "'");
    out = platform::unicode::replacingAll(out, "\u201C", "\"");
    out = platform::unicode::replacingAll(out, "\u201D", "\"");
    return platform::unicode::compatibilityComposed(out);
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion) {
    const auto& emotions = NeuTtsConstants::emotions;
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end())
        throw PromptError::unknownEmotion(emotion);
    const std::string transcript = normalized(reference.text);
    const std::string spoken = normalized(text);
    std::vector<std::int64_t> textIds;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        textIds = tokenizer.encode(transcript + " " + spoken);
    } else {
        const std::int64_t emotionId =
            special(tokenizer, "<|" + platform::unicode::uppercased(emotion) + "|>");
        textIds = tokenizer.encode(transcript);
        textIds.push_back(emotionId);
        const auto spokenIds = tokenizer.encode(spoken);
        textIds.insert(textIds.end(), spokenIds.begin(), spokenIds.end());
    }
    const std::int64_t base = special(tokenizer, speechBase);
    const std::int64_t start = special(tokenizer, textPromptStart);
    const std::int64_t end = special(tokenizer, textPromptEnd);
    const std::int64_t speech = special(tokenizer, speechGenerationStart);
    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(start);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(end);
    ids.push_back(speech);
    for (const std::int32_t code : reference.codes)
        ids.push_back(base + code);
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength))
        throw PromptError::promptTooLong(static_cast<std::int64_t>(ids.size()),
                                         NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<std::int32_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                       const std::vector<std::int64_t>& ids) {
    const std::int64_t base = special(tokenizer, speechBase);
    std::vector<std::int32_t> codes;
    for (const std::int64_t id : ids) {
        const std::int64_t code = id - base;
        if (code >= 0 && code < NeuTtsConstants::codebookSize)
            codes.push_back(static_cast<std::int32_t>(code));
    }
    return codes;
}

} // namespace corvenna::NeuTtsPrompt
