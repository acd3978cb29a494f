#include "engine/asr/vocabulary/rescoring_records.h"

#include "engine/foundation/horizontal_whitespace.h"

namespace corvenna {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";

} // namespace

bool isWordBoundary(std::string_view token) {
    return token.starts_with(kWordBoundary) || token.starts_with(' ');
}

std::string_view stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with(kWordBoundary))
        return token.substr(kWordBoundary.size());
    if (token.starts_with(' '))
        return token.substr(1);
    return token;
}

std::vector<RescorerWordTiming> buildRescorerWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<RescorerWordTiming> words;
    std::string word;
    double start = 0;
    double end = 0;
    std::size_t first = 0;
    std::size_t lastUsed = 0;
    bool contiguous = true;
    std::size_t skippedSinceLastUsed = 0;
    const auto flush = [&] {
        const auto trimmed = trimmingHorizontalWhitespace(word);
        if (trimmed.empty())
            return;
        std::optional<IndexRange> range;
        if (contiguous)
            range = IndexRange{static_cast<std::int64_t>(first), static_cast<std::int64_t>(lastUsed + 1)};
        words.push_back({std::string(trimmed), start, end, range});
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i].token;
        if (token.empty() || token == "<blank>" || token == "<pad>") {
            ++skippedSinceLastUsed;
            continue;
        }
        if (!isWordBoundary(token) && !word.empty()) {
            word += token;
            end = tokens[i].endTime;
            contiguous = contiguous && skippedSinceLastUsed == 0;
        } else {
            flush();
            word = std::string(stripWordBoundaryPrefix(token));
            start = tokens[i].startTime;
            end = tokens[i].endTime;
            first = i;
            contiguous = true;
        }
        lastUsed = i;
        skippedSinceLastUsed = 0;
    }
    flush();
    return words;
}

} // namespace corvenna
