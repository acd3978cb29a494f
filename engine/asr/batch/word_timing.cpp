#include "engine/asr/batch/word_timing.h"

#include "engine/foundation/horizontal_whitespace.h"

namespace corvenna {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";

struct PendingWord {
    std::string text;
    double start = 0;
    double end = 0;

    void flushInto(std::vector<WordTiming>& words) const {
        const auto trimmed = trimmingHorizontalWhitespace(text);
        if (!trimmed.empty())
            words.push_back({std::string(trimmed), start, end});
    }
};

} // namespace

WordTiming WordTiming::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::string>("word"), reader.required<double>("startTime"),
            reader.required<double>("endTime")};
}

platform::Json WordTiming::toJson() const {
    return platform::Json{{"word", word}, {"startTime", startTime}, {"endTime", endTime}};
}

std::vector<WordTiming> buildWordTimings(std::span<const TokenTiming> tokens) {
    std::vector<WordTiming> words;
    PendingWord pending;
    for (const auto& token : tokens) {
        const std::string_view text = token.token;
        if (text.empty() || text == "<blank>" || text == "<pad>")
            continue;
        const bool marked = text.starts_with(kWordBoundary) || text.starts_with(' ');
        if (!marked && !pending.text.empty()) {
            pending.text += text;
            pending.end = token.endTime;
            continue;
        }
        pending.flushInto(words);
        const std::size_t mark = text.starts_with(kWordBoundary) ? kWordBoundary.size() : marked ? 1 : 0;
        pending = {std::string(text.substr(mark)), token.startTime, token.endTime};
    }
    pending.flushInto(words);
    return words;
}

} // namespace corvenna
