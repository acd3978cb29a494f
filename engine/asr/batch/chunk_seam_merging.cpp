#include "engine/asr/batch/chunk_processor.h"
#include "engine/asr/batch/sequence_matcher.h"
#include "engine/asr/batch/word_piece_text.h"
#include "platform/unicode.h"

#include <cmath>
#include <string>

namespace corvenna {
namespace {

constexpr double kFrameSeconds = 0.08;

struct IndexedToken {
    std::size_t index; // in the list it came from
    TokenTuple token;
    double start;
    double end;
};

IndexedToken indexed(std::size_t index, const TokenTuple& token) {
    const double start = static_cast<double>(token.timestamp) * kFrameSeconds;
    return {index, token, start, start + kFrameSeconds};
}

const std::string& pieceOf(const TokenVocabulary& vocabulary, std::int64_t id) {
    static const std::string empty;
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? empty : found->second;
}

bool sameText(const std::string& a, const std::string& b) {
    return platform::unicode::canonicallyEqual(a, b);
}

void append(std::vector<TokenTuple>& to, const std::vector<TokenTuple>& from, std::size_t begin,
            std::size_t end) {
    if (begin < end)
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                  from.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace

std::optional<std::set<std::int64_t>> ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    std::set<std::int64_t> safe;
    for (const auto& [id, piece] : vocabulary) {
        if (!piece.empty() &&
            (word_piece_text::isMarked(piece) || word_piece_text::isPunctuationOrSymbolOnly(piece)))
            safe.insert(id);
    }
    return safe;
}

std::optional<ChunkProcessor::CaseVariantMap>
ChunkProcessor::caseVariantCanonicalIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    std::map<std::string, std::vector<std::int64_t>> groups; // ids in ascending order
    for (const auto& [id, piece] : vocabulary)
        groups[platform::unicode::lowercased(piece)].push_back(id);
    CaseVariantMap canonical;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2)
            continue;
        std::int64_t chosen = ids.front();
        for (const auto id : ids) {
            if (vocabulary.at(id) == key) {
                chosen = id;
                break;
            }
        }
        for (const auto id : ids)
            canonical[id] = chosen;
    }
    if (canonical.empty())
        return std::nullopt;
    return canonical;
}

std::vector<TokenTuple> ChunkProcessor::enforceMonotonicTimestamps(std::vector<TokenTuple> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i)
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

std::optional<std::size_t> ChunkProcessor::wordInitialIndex(const std::vector<TokenTuple>& tokens,
                                                            std::size_t endingAt,
                                                            const std::set<std::int64_t>& safeIds) const {
    for (std::size_t i = std::min(endingAt + 1, tokens.size()); i-- > 0;) {
        if (safeIds.contains(tokens[i].token))
            return i;
    }
    return std::nullopt;
}

bool ChunkProcessor::popSeamWord(std::vector<TokenTuple>& tokens,
                                 const std::set<std::int64_t>& safeIds) const {
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (safeIds.contains(tokens[i].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
            return true;
        }
    }
    return false;
}

std::vector<TokenTuple> ChunkProcessor::mergeChunks(const std::vector<TokenTuple>& left,
                                                    const std::vector<TokenTuple>& right,
                                                    const std::optional<std::set<std::int64_t>>& safe,
                                                    const std::optional<CaseVariantMap>& caseVariants) const {
    if (left.empty())
        return right;
    if (right.empty())
        return left;
    const double leftEnd = static_cast<double>(left.back().timestamp) * kFrameSeconds + kFrameSeconds;
    const double rightStart = static_cast<double>(right.front().timestamp) * kFrameSeconds;
    std::vector<TokenTuple> merged;
    if (leftEnd <= rightStart) {
        merged = left;
        append(merged, right, 0, right.size());
        return merged;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto token = indexed(i, left[i]);
        if (token.end > rightStart - overlapSeconds_)
            overlapLeft.push_back(token);
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t j = 0; j < right.size(); ++j) {
        const auto token = indexed(j, right[j]);
        if (token.start < leftEnd + overlapSeconds_)
            overlapRight.push_back(token);
    }

    const double tolerance = overlapSeconds_ * 0.5;
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        bool sameToken = a.token.token == b.token.token;
        if (!sameToken && caseVariants && !caseVariants->empty()) {
            const auto first = caseVariants->find(a.token.token);
            const auto second = caseVariants->find(b.token.token);
            sameToken = first != caseVariants->end() && second != caseVariants->end() &&
                        first->second == second->second;
        }
        return sameToken && std::fabs(a.start - b.start) < tolerance;
    };

    // Joins left and right through matched overlap pairs; matched tokens come from the left chunk.
    const auto mergeUsingMatches = [&](const std::vector<SequenceMatch>& pairs) {
        std::vector<std::size_t> leftPos;
        std::vector<std::size_t> rightPos;
        for (const auto& pair : pairs) {
            leftPos.push_back(overlapLeft[static_cast<std::size_t>(pair.leftStartIndex)].index);
            rightPos.push_back(overlapRight[static_cast<std::size_t>(pair.rightStartIndex)].index);
        }
        std::vector<TokenTuple> result;
        append(result, left, 0, leftPos.front());
        for (std::size_t m = 0; m < pairs.size(); ++m) {
            result.push_back(left[leftPos[m]]);
            if (m + 1 < pairs.size()) {
                const std::size_t leftGap = leftPos[m + 1] - leftPos[m] - 1;
                const std::size_t rightGap = rightPos[m + 1] - rightPos[m] - 1;
                if (rightGap > leftGap)
                    append(result, right, rightPos[m] + 1, rightPos[m + 1]);
                else
                    append(result, left, leftPos[m] + 1, leftPos[m + 1]);
            }
        }
        const std::size_t a = rightPos.back() + 1;
        if (a >= right.size())
            return result;
        if (!safe || safe->contains(right[a].token)) {
            append(result, right, a, right.size());
            return result;
        }
        if (const auto d = wordInitialIndex(right, rightPos.back(), *safe); d && popSeamWord(result, *safe)) {
            append(result, right, *d, right.size());
            return result;
        }
        for (std::size_t i = leftPos.back() + 1; i < left.size() && !safe->contains(left[i].token); ++i)
            result.push_back(left[i]);
        std::size_t p = a;
        while (p < right.size() && !safe->contains(right[p].token))
            ++p;
        append(result, right, p < right.size() ? p : a, right.size());
        return result;
    };

    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        std::vector<SequenceMatch> bestRun;
        for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
            for (std::size_t j = 0; j < overlapRight.size(); ++j) {
                if (!matches(overlapLeft[i], overlapRight[j]))
                    continue;
                std::vector<SequenceMatch> run;
                for (std::size_t k = 0; i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                                        matches(overlapLeft[i + k], overlapRight[j + k]);
                     ++k)
                    run.push_back({static_cast<std::int64_t>(i + k), static_cast<std::int64_t>(j + k), 1});
                if (run.size() > bestRun.size())
                    bestRun = std::move(run);
            }
        }
        if (!bestRun.empty() && bestRun.size() >= overlapLeft.size() / 2)
            return mergeUsingMatches(bestRun);
        const auto common = SequenceMatcher::findLongestCommonSubsequence(
            std::span<const IndexedToken>(overlapLeft), std::span<const IndexedToken>(overlapRight), matches);
        if (!common.empty())
            return mergeUsingMatches(common);
    }

    const double mid = (leftEnd + rightStart) / 2;
    std::size_t cutLeft = left.size();
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (static_cast<double>(left[i].timestamp) * kFrameSeconds >= mid) {
            cutLeft = i;
            break;
        }
    }
    std::size_t startRight = right.size();
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (static_cast<double>(right[j].timestamp) * kFrameSeconds >= mid) {
            startRight = j;
            break;
        }
    }
    if (safe) {
        if (cutLeft != 0 && cutLeft != left.size()) {
            while (cutLeft < left.size() && !safe->contains(left[cutLeft].token))
                ++cutLeft;
        }
        if (startRight < right.size()) {
            std::size_t moved = startRight;
            while (moved < right.size() && !safe->contains(right[moved].token))
                ++moved;
            if (moved < right.size())
                startRight = moved;
        }
    }
    append(merged, left, 0, cutLeft);
    append(merged, right, startRight, right.size());
    return merged;
}

std::vector<TokenTuple> ChunkProcessor::mergeInOrder(const std::vector<std::vector<TokenTuple>>& chunks,
                                                     const TokenVocabulary& vocabulary) const {
    if (chunks.empty())
        return {};
    const auto safe = spliceSafeTokenIds(vocabulary);
    const auto variants = caseVariantCanonicalIds(vocabulary);
    std::vector<TokenTuple> merged = chunks.front();
    for (std::size_t k = 1; k < chunks.size(); ++k)
        merged = mergeChunks(merged, chunks[k], safe, variants);
    return merged;
}

std::vector<TokenTuple> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<TokenTuple>& tokens,
                                                                   const TokenVocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2)
        return tokens;
    const auto maxGapFrames = static_cast<std::int64_t>(std::llround(overlapSeconds_ / kFrameSeconds));

    struct Word {
        std::vector<TokenTuple> tokens;
        std::string core;
        std::string lowerCore;
        std::int64_t startTimestamp = 0;
        bool endsSentence = false;
        bool kept = true;
    };
    std::vector<Word> words;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& piece = pieceOf(vocabulary, tokens[i].token);
        const bool opens = i == 0 || word_piece_text::isMarked(piece);
        if (opens) {
            words.push_back({{}, {}, {}, tokens[i].timestamp, false, true});
            texts.emplace_back();
        }
        words.back().tokens.push_back(tokens[i]);
        std::string_view text = piece;
        if (text.starts_with(word_piece_text::kWordBoundary))
            text.remove_prefix(word_piece_text::kWordBoundary.size());
        else if (text.starts_with(' '))
            text.remove_prefix(1);
        texts.back() += text;
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string& text = texts[w];
        words[w].core = word_piece_text::trimmedOfSpacesAndPunctuation(text);
        words[w].lowerCore = platform::unicode::lowercased(words[w].core);
        words[w].endsSentence =
            !text.empty() && std::string_view(".?!:").find(text.back()) != std::string_view::npos;
    }

    std::optional<std::size_t> reference;
    for (std::size_t w = 0; w < words.size(); ++w) {
        Word& word = words[w];
        if (!reference) {
            reference = w;
            continue;
        }
        Word& ref = words[*reference];
        const bool takeAsReference =
            ref.core.empty() || word.core.empty() || sameText(ref.core, word.core) ||
            !sameText(ref.lowerCore, word.lowerCore) ||
            !platform::unicode::isLetter(platform::unicode::firstCharacters(word.core, 1)) ||
            ref.endsSentence || word.startTimestamp - ref.startTimestamp > maxGapFrames;
        if (takeAsReference) {
            reference = w;
            continue;
        }
        if (!sameText(word.core, word.lowerCore)) {
            word.kept = false;
        } else if (!sameText(ref.core, ref.lowerCore)) {
            ref.kept = false;
            reference = w;
        } else {
            word.kept = false;
        }
    }
    std::vector<TokenTuple> result;
    for (const auto& word : words) {
        if (word.kept)
            append(result, word.tokens, 0, word.tokens.size());
    }
    return result;
}

} // namespace corvenna
