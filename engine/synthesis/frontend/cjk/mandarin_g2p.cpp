#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/cjk/mandarin_bopomofo_map.h"
#include "engine/synthesis/frontend/cjk/mandarin_erhua.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"
#include "engine/synthesis/frontend/cjk/mandarin_number_normalizer.h"
#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <exception>

namespace corvenna {
namespace {

using MandarinPinyinNormalizer::Syllable;
using Characters = std::vector<std::string_view>;

const AppLogger& logger() {
    static const AppLogger made("MandarinG2P");
    return made;
}

std::string_view punctuationFor(std::string_view character) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"\uFF0C", ","},      {"\u3001", ","},      {"\u3002", "."},      {"\uFF01", "!"},
        {"\uFF1F", "?"},      {"\uFF1B", ";"},      {"\uFF1A", ":"},      {"\uFF08", "("},
        {"\uFF09", ")"},      {"\uFF0F", "/"},      {"\u300C", "\u201C"}, {"\u300E", "\u201C"},
        {"\u300D", "\u201D"}, {"\u300F", "\u201D"},
    };
    for (const auto& [from, to] : table) {
        if (character == from)
            return to;
    }
    return {};
}

// The characters from `begin` to `end` as one view: they lie back to back in the text they came from.
std::string_view span(const Characters& characters, std::size_t begin, std::size_t end) {
    const char* first = characters[begin].data();
    const char* last = characters[end - 1].data() + characters[end - 1].size();
    return {first, static_cast<std::size_t>(last - first)};
}

} // namespace

struct MandarinG2P::Segment {
    enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
    Kind kind;
    // pinyin: the readings and the characters they belong to
    PinyinReadings readings{};
    bool firstReadingOnly = false;
    std::size_t charBegin = 0;
    std::size_t charEnd = 0;
    // syllables
    std::vector<Syllable> syllables{};
    // punctuation, literal, bopomofoOverride
    std::string text{};
};

struct MandarinG2P::PolyphoneTarget {
    std::size_t segmentIdx;
    std::int64_t charPos;
};

struct MandarinG2P::SegmentResult {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
};

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = platform::unicode::decodeScalar(text, at);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
        at += length;
    }
    return false;
}

std::string MandarinG2P::normalizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previousWasWhitespace = false;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        const bool whitespace = platform::unicode::isWhitespace(character);
        if (whitespace) {
            if (!out.empty() && !previousWasWhitespace)
                out.push_back(' ');
        } else if (const std::string_view mapped = punctuationFor(character); !mapped.empty()) {
            out.append(mapped);
        } else {
            out.append(character);
        }
        previousWasWhitespace = whitespace;
        return true;
    });
    return std::string(platform::unicode::trimmed(out));
}

MandarinG2P::SegmentResult MandarinG2P::segment(const Characters& characters) const {
    SegmentResult result;
    auto& segments = result.segments;
    std::string literal;
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    const std::size_t window =
        static_cast<std::size_t>(std::max<std::int64_t>(dict_.maxPhraseCharCount(), 2));

    const auto flushLiteral = [&] {
        if (!literal.empty()) {
            segments.push_back(Segment{.kind = Segment::Kind::literal, .text = std::move(literal)});
            literal.clear();
        }
    };
    const auto pinyinSegment = [](PinyinReadings readings, bool firstOnly, std::size_t begin,
                                  std::size_t end) {
        return Segment{.kind = Segment::Kind::pinyin,
                       .readings = readings,
                       .firstReadingOnly = firstOnly,
                       .charBegin = begin,
                       .charEnd = end};
    };
    const auto addCharacter = [&](std::size_t index) {
        const std::string_view character = characters[index];
        const auto readings = dict_.singles().find(platform::unicode::decodeScalar(character, 0).scalar);
        if (readings && !readings->empty()) {
            if (readings->size() > 1)
                result.targets.push_back({segments.size(), static_cast<std::int64_t>(index)});
            segments.push_back(pinyinSegment(*readings, true, index, index + 1));
        } else {
            segments.push_back(Segment{.kind = Segment::Kind::literal, .text = std::string(character)});
        }
    };
    const auto flushHanziRun = [&] {
        if (runLength == 0)
            return;
        flushLiteral();
        const std::size_t runEnd = runStart + runLength;
        if (!jiebaHmm_) {
            for (std::size_t i = runStart; i < runEnd; ++i)
                addCharacter(i);
        } else {
            std::size_t next = runStart;
            for (const std::string_view word : jiebaHmm_->segment(span(characters, runStart, runEnd))) {
                const std::size_t begin = next;
                const char* wordEnd = word.data() + word.size();
                while (next < runEnd && characters[next].data() < wordEnd)
                    ++next;
                std::optional<PinyinReadings> phrase;
                if (next - begin >= 2)
                    phrase = dict_.phrases().find(word);
                if (phrase) {
                    segments.push_back(pinyinSegment(*phrase, false, begin, next));
                } else {
                    for (std::size_t i = begin; i < next; ++i)
                        addCharacter(i);
                }
            }
        }
        runLength = 0;
    };
    const auto emitLexiconHit = [&](const MandarinCustomLexicon::Tokens& tokens) {
        std::vector<Syllable> syllables;
        std::string bopomofo;
        const auto flushSyls = [&] {
            if (!syllables.empty())
                segments.push_back(
                    Segment{.kind = Segment::Kind::syllables, .syllables = std::move(syllables)});
            syllables.clear();
        };
        const auto flushBopo = [&] {
            if (!bopomofo.empty())
                segments.push_back(Segment{.kind = Segment::Kind::literal, .text = std::move(bopomofo)});
            bopomofo.clear();
        };
        for (const auto& token : tokens) {
            if (const Syllable* syllable = token.asSyllable()) {
                flushBopo();
                syllables.push_back(*syllable);
            } else {
                flushSyls();
                bopomofo += *token.asBopomofo();
            }
        }
        flushSyls();
        flushBopo();
    };

    const std::size_t count = characters.size();
    for (std::size_t i = 0; i < count;) {
        const std::string_view c = characters[i];
        if (MandarinBopomofoMap::allowedPunctuation().contains(c)) {
            flushHanziRun();
            flushLiteral();
            segments.push_back(Segment{.kind = Segment::Kind::punctuation, .text = std::string(c)});
            ++i;
            continue;
        }
        if (platform::unicode::decodeScalar(c, 0).scalar <= 127) {
            flushHanziRun();
            literal.append(c);
            ++i;
            continue;
        }
        if (const auto hit = customLexicon_.longestMatch(characters, i)) {
            flushHanziRun();
            flushLiteral();
            emitLexiconHit(*hit->tokens);
            i += static_cast<std::size_t>(hit->length);
            continue;
        }
        bool matched = false;
        for (std::size_t length = std::min(count - i, window); length >= 2; --length) {
            if (const auto phrase = dict_.phrases().find(span(characters, i, i + length))) {
                flushHanziRun();
                flushLiteral();
                segments.push_back(pinyinSegment(*phrase, false, i, i + length));
                i += length;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (runLength == 0)
            runStart = i;
        ++runLength;
        ++i;
    }
    flushHanziRun();
    flushLiteral();
    return result;
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    if (const auto offset = platform::unicode::firstInvalidUtf8Offset(text))
        throw KokoroAneError::inputProcessingFailed(
            "Mandarin G2P received text that is not valid UTF-8 at byte " + std::to_string(*offset));
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const Characters characters = platform::unicode::characters(normalized);
    SegmentResult result = segment(characters);

    if (g2pw_ && !result.targets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(result.targets.size());
        for (const auto& target : result.targets)
            positions.push_back(target.charPos);
        try {
            const auto labels = g2pw_->disambiguate(characters, positions);
            for (const auto& target : result.targets) {
                const auto found = labels.find(target.charPos);
                if (found != labels.end())
                    result.segments[target.segmentIdx] =
                        Segment{.kind = Segment::Kind::bopomofoOverride,
                                .text = MandarinPolyphoneCatalog::toneDigitForm(found->second)};
            }
        } catch (const std::exception& error) {
            logger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") \u2014 " +
                             "falling back to dict pick");
        }
    }

    std::string output;
    std::vector<Syllable> pendingSyllables;
    Characters pendingCharacters;
    const auto flushPending = [&] {
        if (!pendingSyllables.empty()) {
            MandarinErhua::merge(pendingSyllables);
            MandarinToneSandhi::apply(pendingSyllables);
            for (const Syllable& syllable : pendingSyllables) {
                if (const auto encoded =
                        MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
                    output += *encoded;
                else
                    logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                     std::to_string(syllable.tone) + "'");
            }
            pendingSyllables.clear();
        }
        pendingCharacters.clear();
    };
    for (const Segment& segment : result.segments) {
        switch (segment.kind) {
        case Segment::Kind::pinyin: {
            const std::size_t firstNew = pendingSyllables.size();
            for (const std::string_view reading : segment.readings) {
                pendingSyllables.push_back(MandarinPinyinNormalizer::normalize(reading));
                if (segment.firstReadingOnly)
                    break;
            }
            const std::size_t added = pendingSyllables.size() - firstNew;
            const Characters word(characters.begin() + static_cast<std::ptrdiff_t>(segment.charBegin),
                                  characters.begin() + static_cast<std::ptrdiff_t>(segment.charEnd));
            if (added > 0 && word.size() == added && pendingSyllables.back().base == "er" &&
                MandarinErhua::isSuffix(word, pendingCharacters))
                pendingSyllables.back().isErhuaSuffix = true;
            pendingCharacters.insert(pendingCharacters.end(), word.begin(), word.end());
            break;
        }
        case Segment::Kind::syllables:
            pendingSyllables.insert(pendingSyllables.end(), segment.syllables.begin(),
                                    segment.syllables.end());
            pendingCharacters.clear();
            break;
        case Segment::Kind::punctuation:
        case Segment::Kind::literal:
        case Segment::Kind::bopomofoOverride:
            flushPending();
            output += segment.text;
            break;
        }
    }
    flushPending();
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return output;
}

} // namespace corvenna
