#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace corvenna::PocketTtsSynthesizer {
namespace {

namespace unicode = platform::unicode;

const std::set<std::string, std::less<>>& abbreviations(PocketTtsLanguage language) {
    static const std::set<std::string, std::less<>> general = {
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    static const std::set<std::string, std::less<>> french = {
        "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return language == PocketTtsLanguage::french24L ? french : general;
}

// Spaces and tabs off both ends.
std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> spaceSeparated(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i ? " " : "") + std::string(words[i]);
    return out;
}

bool isUpperCase(std::string_view character) {
    return unicode::lowercased(character) != character && unicode::uppercased(character) == character;
}

int tokenCount(const SentencePieceTokenizer& tokenizer, std::string_view text) {
    return static_cast<int>(tokenizer.encode(text).size());
}

bool fits(std::string_view candidate, const ChunkBudget& budget, bool isMidSentence = false) {
    const auto normalized = normalizeText(candidate, isMidSentence, budget.language).first;
    const int n = tokenCount(budget.tokenizer, normalized);
    if (n > budget.maxTokens)
        return false;
    return !budget.voiceCachePosition ||
           n + *budget.voiceCachePosition + estimateRequiredCacheFrames(normalized) <=
               PocketTtsConstants::kvCacheMaxLen;
}

// White space of any kind goes, so that a text of white space alone gives no piece.
void endPiece(std::string& current, std::vector<std::string>& out) {
    const auto piece = unicode::trimmed(current);
    if (!piece.empty())
        out.emplace_back(piece);
    current.clear();
}

} // namespace

std::string cleanedText(std::string_view text, PocketTtsLanguage language) {
    std::string out(unicode::trimmed(text));
    out = unicode::replacingAll(unicode::replacingAll(out, "\u2018", "'"), "\u2019", "'");
    out = unicode::replacingAll(unicode::replacingAll(out, "\u201C", "\""), "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        out = unicode::replacingAll(unicode::replacingAll(out, "\u00AB", "\""), "\u00BB", "\"");
        out = unicode::replacingAll(unicode::replacingAll(out, "\u00A0", " "), "\u202F", " ");
    }
    std::string collapsed;
    bool inRun = false;
    for (char32_t scalar : unicode::scalars(out)) {
        if (unicode::isWhitespace(scalar)) {
            if (!inRun)
                collapsed += ' ';
            inRun = true;
        } else {
            unicode::appendScalar(collapsed, scalar);
            inRun = false;
        }
    }
    return collapsed;
}

std::pair<std::string, int> normalizeText(std::string_view text, bool isMidSentence,
                                          PocketTtsLanguage language) {
    std::string out = cleanedText(text, language);
    if (!isMidSentence) {
        while (!out.empty() && (out.back() == ',' || out.back() == ';' || out.back() == ':'))
            out.pop_back();
        out = std::string(trimmedBlanks(out));
        if (!out.empty()) {
            const auto first = unicode::firstCharacters(out, 1);
            if (unicode::isLetter(first))
                out = unicode::uppercased(first) + out.substr(first.size());
        }
        if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?')
            out += '.';
    }
    const auto words = static_cast<int>(spaceSeparated(out).size());
    if (isMidSentence || words >= PocketTtsConstants::shortTextWordThreshold)
        return {out, PocketTtsConstants::longTextExtraFrames};
    return {std::string(8, ' ') + out, PocketTtsConstants::shortTextPadFrames};
}

int estimateRequiredCacheFrames(std::string_view text) {
    int words = 0;
    bool inWord = false;
    for (char32_t scalar : unicode::scalars(text)) {
        const bool space = unicode::isWhitespace(scalar);
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2.0) * 12.5)));
}

int voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (!voice.cacheSnapshot)
        return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
    if (voice.cacheSnapshot->layers.empty())
        return voice.cacheSnapshot->cacheSeqLen;
    std::int64_t largest = voice.cacheSnapshot->layers.front().offset;
    for (const auto& layer : voice.cacheSnapshot->layers)
        largest = std::max(largest, layer.offset);
    return static_cast<int>(std::clamp<std::int64_t>(largest, -1, PocketTtsConstants::kvCacheMaxLen + 1));
}

int effectiveMaxTokensPerChunk(int requested, int position) {
    if (requested < 1)
        throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (position < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    if (position > PocketTtsConstants::kvCacheMaxLen - 2)
        throw PocketTTSError::processingFailed(
            "PocketTTS voice conditioning uses " + std::to_string(position) +
            " of 512 cache positions, leaving too little room for generation");
    return std::min(requested, PocketTtsConstants::kvCacheMaxLen - 1 - position);
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = abbreviations(language);
    const auto characters = unicode::characters(text);
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto c = characters[i];
        current += c;
        bool ends = c == "!" || c == "?";
        if (c == ".") {
            std::string_view rest = unicode::trimmed(current);
            if (rest.ends_with('.'))
                rest.remove_suffix(1);
            const auto space = rest.rfind(' ');
            const auto word = space == std::string_view::npos ? rest : rest.substr(space + 1);
            const bool abbreviation = known.contains(unicode::lowercased(word));
            const bool initial = unicode::characterCount(word) == 1 && isUpperCase(word);
            const bool decimal = i + 1 < characters.size() && unicode::isNumber(characters[i + 1]);
            ends = !abbreviation && !initial && !decimal;
        }
        if (ends)
            endPiece(current, out);
    }
    endPiece(current, out);
    return out;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    const auto characters = unicode::characters(text);
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto c = characters[i];
        current += c;
        bool ends = c == ";" || c == ":";
        if (c == ",")
            ends = !(i > 0 && i + 1 < characters.size() && unicode::isNumber(characters[i - 1]) &&
                     unicode::isNumber(characters[i + 1]));
        if (ends)
            endPiece(current, out);
    }
    endPiece(current, out);
    return out;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view clause, const ChunkBudget& budget) {
    const auto words = spaceSeparated(clause);
    if (words.size() < 2)
        return {std::string(clause)};
    std::vector<std::string> chunks;
    std::vector<std::string_view> current;
    for (const auto word : words) {
        auto candidate = current;
        candidate.push_back(word);
        if (current.empty() || fits(joined(candidate), budget)) {
            current = std::move(candidate);
        } else {
            chunks.push_back(joined(current));
            current = {word};
        }
    }
    if (!current.empty())
        chunks.push_back(joined(current));
    if (chunks.size() >= 2) {
        const auto last = spaceSeparated(chunks.back());
        auto previous = spaceSeparated(chunks[chunks.size() - 2]);
        if (last.size() == 1 && previous.size() >= 2) {
            const std::string moved(previous.back());
            previous.pop_back();
            const std::string shortened = joined(previous);
            const std::string newLast = moved + " " + chunks.back();
            if (fits(shortened, budget) && fits(newLast, budget)) {
                chunks[chunks.size() - 2] = shortened;
                chunks.back() = newLast;
            }
        }
    }
    return chunks;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const ChunkBudget& budget) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (fits(candidate, budget)) {
            current = candidate;
            continue;
        }
        if (!current.empty())
            out.push_back(current);
        if (fits(clause, budget)) {
            current = clause;
        } else {
            for (auto& piece : splitAtWordBoundaries(clause, budget))
                out.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty())
        out.push_back(current);
    if (out.empty())
        out.emplace_back(sentence);
    return out;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> position, PocketTtsLanguage language) {
    const int packLimit =
        preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const ChunkBudget budget{tokenizer, maxTokens, position, language};
    const std::string cleaned = cleanedText(text, language);
    if (tokenCount(tokenizer, cleaned) <= packLimit && fits(cleaned, budget))
        return {{cleaned, false}};
    std::vector<TextChunk> pieces;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (fits(sentence, budget)) {
            pieces.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, budget)) {
            pieces.push_back({std::move(piece), !first});
            first = false;
        }
    }
    if (pieces.empty())
        return {{cleaned, false}};
    std::vector<TextChunk> chunks;
    TextChunk current = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        if (piece.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = piece;
            continue;
        }
        const std::string candidate = current.text + " " + piece.text;
        if (tokenCount(tokenizer, candidate) <= packLimit && fits(candidate, budget, current.isMidSentence)) {
            current.text = candidate;
        } else {
            chunks.push_back(std::move(current));
            current = piece;
        }
    }
    chunks.push_back(std::move(current));
    return chunks;
}

} // namespace corvenna::PocketTtsSynthesizer
