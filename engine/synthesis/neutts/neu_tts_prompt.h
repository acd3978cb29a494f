#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class NeuTtsBpeTokenizer;

// The NeuTTS prompt: the speaker's reference transcript and the text between text markers, then the
// speaker's reference speech codes after the speech marker, so that the language model carries on in that
// voice; and the codes among generated token ids.
namespace NeuTtsPrompt {

inline constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
inline constexpr std::string_view speechBase = "<|speech_0|>"; // speech code c is this id plus c

// A preset speaker's reference recording ("samples/<speaker>.json"): {"codes": [...], "text": "..."}.
struct SpeakerReference {
    std::vector<std::int32_t> codes; // codec codes 0 to 65535, in time order (not range-checked)
    std::string text;                // the transcript

    // Both keys are required; other keys are ignored. Throws platform::JsonDecodeError (also for a code
    // beyond the 32-bit range).
    static SpeakerReference fromJson(const platform::Json& json, std::string_view path = {});
    platform::Json toJson() const;
    bool operator==(const SpeakerReference&) const = default;
};

class PromptError : public Error {
public:
    enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    // "Unknown speaker '<id>'. Available: <the preset speakers joined with ", ">"
    static PromptError unknownSpeaker(std::string_view speaker);
    // "Unknown emotion '<label>'. Available: <the seven labels joined with ", ">"
    static PromptError unknownEmotion(std::string_view emotion);
    // "Special token <text> missing from tokenizer vocabulary"
    static PromptError missingSpecialToken(std::string_view token);
    // "Prompt is <length> tokens; prefill window is <limit>. Use shorter text."
    static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

    Kind kind() const noexcept { return kind_; }

private:
    PromptError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

// The token's id among the added tokens, else in the vocabulary; missingSpecialToken otherwise.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, std::string_view token);

// Curly single quotes become "'", curly double quotes '"', then compatibility composition (NFKC).
std::string normalized(std::string_view text);

// The prompt ids, at most 768: text start, the text ids, text end, speech start, the reference codes as
// speech ids. "neutral" encodes transcript, one space and text as one string; another label puts its emotion
// token between the transcript's and the text's ids. Throws PromptError.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion);

// The codes (0 to 65535) that the speech ids among the ids stand for, in order; other ids are skipped.
std::vector<std::int32_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                       const std::vector<std::int64_t>& ids);

} // namespace NeuTtsPrompt

} // namespace corvenna
