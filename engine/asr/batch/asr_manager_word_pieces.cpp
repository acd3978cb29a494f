#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/word_piece_text.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdlib>

namespace corvenna {
namespace {

using Pieces = std::span<const std::string>;

bool isWhiteSpace(char32_t c) {
    return c == U'\t' || word_piece_text::isSpaceSeparator(c);
}

bool isJoiner(std::string_view piece) {
    return piece == "'" || piece == "\u2019" || piece == "-";
}

bool unmarkedWordPiece(std::string_view piece) {
    return !word_piece_text::isMarked(piece) && !AsrManager::isPunctuationPiece(piece);
}

std::u32string trimmedOfWhiteSpace(std::string_view text) {
    return word_piece_text::trimmedScalars(text, isWhiteSpace);
}

} // namespace

std::optional<std::size_t> AsrManager::trailingWordStartIndex(Pieces pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (word_piece_text::isMarked(pieces[i]))
            return i >= 1 ? std::optional<std::size_t>(i) : std::nullopt;
    }
    return std::nullopt;
}

bool AsrManager::isPunctuationPiece(std::string_view piece) {
    if (piece.starts_with(word_piece_text::kWordBoundary))
        piece.remove_prefix(word_piece_text::kWordBoundary.size());
    const auto scalars = trimmedOfWhiteSpace(piece);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), word_piece_text::isPunctuation);
}

bool AsrManager::startsWordPiece(Pieces pieces, std::size_t index) {
    const std::string& piece = pieces[index];
    if (!word_piece_text::isMarked(piece))
        return false;
    if (!isPunctuationPiece(piece))
        return true;
    std::string stripped;
    for (std::string_view rest = piece; !rest.empty();) {
        if (rest.starts_with(word_piece_text::kWordBoundary)) {
            rest.remove_prefix(word_piece_text::kWordBoundary.size());
        } else {
            stripped += rest.front();
            rest.remove_prefix(1);
        }
    }
    const std::string core = platform::unicode::fromScalars(trimmedOfWhiteSpace(stripped));
    if (!isJoiner(core) || index + 1 >= pieces.size())
        return false;
    return unmarkedWordPiece(pieces[index + 1]);
}

std::size_t AsrManager::wordExtent(Pieces pieces, std::size_t start) {
    std::size_t end = start + 1;
    while (end < pieces.size()) {
        const std::string& piece = pieces[end];
        if (unmarkedWordPiece(piece)) {
            ++end;
        } else if (word_piece_text::isMarked(piece)) {
            break;
        } else if (isJoiner(piece) && end + 1 < pieces.size() && unmarkedWordPiece(pieces[end + 1])) {
            end += 2;
        } else {
            break;
        }
    }
    return std::min(end, pieces.size());
}

std::string AsrManager::wordCore(Pieces pieces) {
    std::string joined;
    for (const auto& piece : pieces)
        joined += piece;
    std::string text = word_piece_text::withBoundariesAsSpaces(joined);
    std::string apostrophes;
    for (std::string_view rest = text; !rest.empty();) {
        if (rest.starts_with("\u2019")) {
            apostrophes += '\'';
            rest.remove_prefix(3);
        } else {
            apostrophes += rest.front();
            rest.remove_prefix(1);
        }
    }
    return word_piece_text::trimmedOfSpacesAndPunctuation(platform::unicode::lowercased(apostrophes));
}

std::vector<AsrManager::Word> AsrManager::words(Pieces pieces, std::span<const std::int64_t> timestamps,
                                                std::size_t upTo) {
    const std::size_t limit = std::min({upTo, pieces.size(), timestamps.size()});
    std::vector<Word> result;
    for (std::size_t i = 0; i < limit;) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        const std::size_t end = std::min(wordExtent(pieces, i), limit);
        result.push_back({wordCore(pieces.subspan(i, end - i)), timestamps[i]});
        i = end;
    }
    return result;
}

std::vector<std::string> AsrManager::firstWordPieces(Pieces pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            const std::size_t end = wordExtent(pieces, i);
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i),
                    pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

AsrManager::SeamReconciliation AsrManager::reconcileFinalWindowSeam(
    std::span<const std::int64_t> previousTokens, std::span<const std::int64_t> previousTimestamps,
    std::size_t trailingWordStart, std::span<const std::int64_t> currentTokens,
    std::span<const std::int64_t> currentTimestamps, Pieces currentPieces, Pieces previousPieces,
    Pieces suppressedPieces, std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames,
    std::int64_t frameTolerance) {
    const std::size_t t = trailingWordStart;
    const std::size_t n = currentTokens.size();
    if (t < 1 || t >= previousTokens.size() || previousTimestamps.size() != previousTokens.size() ||
        currentTimestamps.size() != n || currentPieces.size() != n || n < 1 ||
        previousPieces.size() != previousTokens.size())
        return {};

    const std::int64_t anchor = previousTimestamps[t];
    const std::int64_t lastPrevious = previousTimestamps.back();
    const bool endsEarly =
        *std::max_element(currentTimestamps.begin(), currentTimestamps.end()) <= lastPrevious + jitterFrames;

    std::size_t fragment = 0;
    while (fragment < n) {
        const std::string& piece = currentPieces[fragment];
        if (word_piece_text::isMarked(piece))
            break;
        if (!isPunctuationPiece(piece))
            ++fragment;
        else if (isJoiner(piece) && fragment + 1 < n && unmarkedWordPiece(currentPieces[fragment + 1]))
            fragment += 2;
        else
            break;
    }

    const auto earlier = words(previousPieces, previousTimestamps, t);
    std::size_t k = fragment;
    while (k < n) {
        const std::int64_t f = currentTimestamps[k];
        if (isPunctuationPiece(currentPieces[k]) && !startsWordPiece(currentPieces, k) && f <= anchor) {
            ++k;
            continue;
        }
        if (!startsWordPiece(currentPieces, k))
            break;
        const std::size_t e = wordExtent(currentPieces, k);
        const std::string core = wordCore(currentPieces.subspan(k, e - k));
        if (f > anchor + jitterFrames || core.empty())
            break;
        const bool repeated = std::any_of(earlier.begin(), earlier.end(), [&](const Word& word) {
            return word.core == core && std::llabs(word.frame - f) <= frameTolerance;
        });
        if (!repeated)
            break;
        k = e;
    }
    const std::size_t repeatedEnd = k;

    const std::string previousCore = wordCore(previousPieces.subspan(t));
    const auto firstPieces = firstWordPieces(currentPieces.subspan(repeatedEnd));
    const std::string currentCore = wordCore(firstPieces);
    std::optional<std::size_t> firstWord;
    for (std::size_t i = repeatedEnd; i < n; ++i) {
        if (startsWordPiece(currentPieces, i)) {
            firstWord = i;
            break;
        }
    }

    const bool dropTrailing =
        !endsEarly && firstWord && currentTimestamps[*firstWord] <= lastPrevious + jitterFrames &&
        !previousCore.empty() && !currentCore.empty() && previousCore != currentCore &&
        (currentCore.starts_with(previousCore) || !(fragment > 0 && currentTimestamps[0] >= anchor));
    SeamReconciliation result;
    std::size_t keptCount = previousTokens.size();
    if (dropTrailing) {
        result.droppedPrevious = previousTokens.size() - t;
        keptCount = t;
    }
    const std::int64_t lastKept = keptCount > 0 ? previousTimestamps[keptCount - 1] : -1;

    bool decodedAgain = false;
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        const auto suppressedWords = words(suppressedPieces, suppressedTimestamps, suppressedPieces.size());
        decodedAgain = std::any_of(suppressedWords.begin(), suppressedWords.end(), [&](const Word& word) {
            return word.core == previousCore && std::llabs(word.frame - anchor) <= frameTolerance;
        });
    }

    std::size_t d = repeatedEnd;
    if (!dropTrailing && !decodedAgain && firstWord && currentCore == previousCore &&
        std::llabs(currentTimestamps[*firstWord] - anchor) <= frameTolerance) {
        d = wordExtent(currentPieces, *firstWord);
        if (isPunctuationPiece(previousPieces.back())) {
            while (d < n && isPunctuationPiece(currentPieces[d]) && !startsWordPiece(currentPieces, d))
                ++d;
        }
    }

    while (d < n) {
        const std::int64_t f = currentTimestamps[d];
        if (isPunctuationPiece(currentPieces[d]) && !startsWordPiece(currentPieces, d) && f <= anchor) {
            ++d;
            continue;
        }
        if (f > lastKept + jitterFrames)
            break;
        const std::size_t e = startsWordPiece(currentPieces, d) ? wordExtent(currentPieces, d) : d + 1;
        if (keptCount == 0)
            break;
        bool allKept = true;
        for (std::size_t i = d; i < e && allKept; ++i) {
            bool found = false;
            for (std::size_t p = 0; p < keptCount && !found; ++p) {
                found = previousTokens[p] == currentTokens[i] &&
                        std::llabs(previousTimestamps[p] - currentTimestamps[i]) <= frameTolerance;
            }
            allKept = found;
        }
        if (!allKept)
            break;
        d = e;
    }
    result.droppedCurrent = d;
    return result;
}

} // namespace corvenna
