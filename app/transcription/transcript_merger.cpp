#include "app/transcription/transcript_merger.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

namespace vellorquin {
namespace {

constexpr std::size_t kMaximumOverlapWords = 32;

// Pieces of the text between runs of white space; never empty.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    std::size_t end = 0;
    for (const auto character : platform::unicode::characters(text)) {
        const auto offset = static_cast<std::size_t>(character.data() - text.data());
        if (platform::unicode::isWhitespace(character)) {
            if (end > begin)
                out.push_back(text.substr(begin, end - begin));
            begin = end = offset + character.size();
        } else {
            end = offset + character.size();
        }
    }
    if (end > begin)
        out.push_back(text.substr(begin, end - begin));
    return out;
}

// Only the words that can take part in an overlap are normalised: the merged text grows with every chunk.
std::vector<std::string> normalisedWords(std::span<const std::string_view> pieces) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto word : pieces)
        out.push_back(platform::unicode::lowercased(platform::unicode::withoutEdgePunctuation(word)));
    return out;
}

std::string joined(const std::vector<std::string_view>& pieces, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (!out.empty())
            out += ' ';
        out += pieces[i];
    }
    return out;
}

} // namespace

int TranscriptMerger::overlapWordCount(std::string_view previous, std::string_view next) {
    const auto previousWords = words(previous);
    const auto nextWords = words(next);
    const auto tail =
        normalisedWords(std::span(previousWords).last(std::min(kMaximumOverlapWords, previousWords.size())));
    const auto head =
        normalisedWords(std::span(nextWords).first(std::min(kMaximumOverlapWords, nextWords.size())));
    const std::size_t limit = std::min({kMaximumOverlapWords, tail.size(), head.size()});
    // A single repeated word is too weak a sign of an overlap.
    for (std::size_t k = limit; k >= 2; --k) {
        if (std::equal(tail.end() - static_cast<std::ptrdiff_t>(k), tail.end(), head.begin())) {
            return static_cast<int>(k);
        }
    }
    return 0;
}

TranscriptionResult
TranscriptMerger::merge(const std::vector<std::pair<AudioChunkRange, TranscriptionResult>>& chunks) {
    TranscriptionResult merged;
    double coveredUntil = 0;
    const bool labelClips = chunks.size() > 1;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const auto& [range, result] = chunks[index];
        const std::size_t repeat = range.start < coveredUntil
                                       ? static_cast<std::size_t>(overlapWordCount(merged.text, result.text))
                                       : 0;

        const auto chunkWords = words(result.text);
        const std::string text = joined(chunkWords, std::min(repeat, chunkWords.size()));
        if (!text.empty()) {
            if (!merged.text.empty())
                merged.text += ' ';
            merged.text += text;
        }

        // The repeated words are assumed to open the chunk's segments in the same order as its text.
        std::size_t budget = repeat;
        for (const auto& segment : result.segments) {
            const auto segmentWords = words(segment.text);
            const std::size_t dropped = std::min(budget, segmentWords.size());
            budget -= dropped;
            std::string kept = joined(segmentWords, dropped);
            if (kept.empty())
                continue;
            auto speaker = segment.speaker;
            if (speaker && labelClips)
                speaker = "Clip " + std::to_string(index + 1) + " · " + *speaker;
            merged.segments.push_back({range.start + segment.start, range.start + segment.end,
                                       std::move(kept), std::move(speaker)});
        }
        coveredUntil = std::max(coveredUntil, range.end);
    }
    std::stable_sort(merged.segments.begin(), merged.segments.end(), [](const auto& a, const auto& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    return merged;
}

} // namespace vellorquin
