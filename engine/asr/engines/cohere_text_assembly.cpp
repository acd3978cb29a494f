#include "engine/asr/engines/cohere_pipeline.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {
namespace {

constexpr float kBlocked = -1e9f;
constexpr std::string_view kWordStart = "\xE2\x96\x81"; // U+2581

bool isScoreIndex(int id, std::span<float> scores) {
    return id >= 0 && static_cast<std::size_t>(id) < scores.size();
}

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

} // namespace

void CoherePipeline::applyRepetitionPenalty(std::span<float> scores, std::span<const int> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty())
        return;
    std::vector<int> seen;
    seen.reserve(history.size());
    for (int id : history) {
        if (isScoreIndex(id, scores))
            seen.push_back(id);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int id : seen) {
        float& score = scores[static_cast<std::size_t>(id)];
        score = score >= 0.0f ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::span<float> scores, std::span<const int> history, int n) {
    const std::size_t length = history.size();
    if (n < 1 || length + 1 < static_cast<std::size_t>(n))
        return;
    if (n == 1) {
        for (int id : history) {
            if (isScoreIndex(id, scores))
                scores[static_cast<std::size_t>(id)] = kBlocked;
        }
        return;
    }
    const std::size_t width = static_cast<std::size_t>(n);
    if (length < width)
        return; // no n-gram in the history yet
    const std::span<const int> prefix = history.subspan(length - (width - 1));
    for (std::size_t start = 0; start + width <= length; ++start) {
        if (std::equal(prefix.begin(), prefix.end(), history.begin() + static_cast<std::ptrdiff_t>(start))) {
            const int banned = history[start + width - 1];
            if (isScoreIndex(banned, scores))
                scores[static_cast<std::size_t>(banned)] = kBlocked;
        }
    }
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">"))
        return std::nullopt;
    const char high = piece[3];
    const auto low = hexDigit(piece[4]);
    if (!low)
        return std::nullopt;
    if (high == '+')
        return static_cast<std::uint8_t>(*low);
    if (high == '-')
        return *low == 0 ? std::optional<std::uint8_t>(0) : std::nullopt;
    const auto highValue = hexDigit(high);
    if (!highValue)
        return std::nullopt;
    return static_cast<std::uint8_t>(*highValue * 16 + *low);
}

std::string CoherePipeline::convertTokensToText(std::span<const int> ids, const Vocabulary& vocabulary) {
    std::string text;
    std::string bytes;
    const auto flush = [&] {
        if (!bytes.empty()) {
            text += platform::unicode::withInvalidUtf8Replaced(bytes);
            bytes.clear();
        }
    };
    for (int id : ids) {
        if (id <= CohereAsrConfig::SpecialTokens::startToken)
            continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|"))
            continue;
        if (const auto byte = parseByteFallback(found->second)) {
            bytes.push_back(static_cast<char>(*byte));
        } else {
            flush();
            text += found->second;
        }
    }
    flush();
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::string_view(text).substr(i).starts_with(kWordStart)) {
            spaced.push_back(' ');
            i += kWordStart.size();
        } else {
            spaced.push_back(text[i++]);
        }
    }
    return std::string(trimmingHorizontalWhitespace(spaced));
}

} // namespace corvenna
