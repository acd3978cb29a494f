#include "engine/synthesis/frontend/cjk/japanese_g2p.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/frontend/cjk/japanese_cutlet.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

namespace corvenna {
namespace {

// The length of the newline sequence at `at`, or 0: LF, VT, FF, CR, CR LF, U+0085, U+2028, U+2029.
std::size_t newlineAt(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\r')
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f')
        return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\u0085"))
        return 2;
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029"))
        return 3;
    return 0;
}

std::string_view trimmedOfSpacesAndTabs(std::string_view line) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return line.substr(begin, line.find_last_not_of(" \t") - begin + 1);
}

} // namespace

CanonicalTextSet JapaneseG2P::parseWordList(std::string_view text) {
    CanonicalTextSet words;
    std::size_t lineStart = 0;
    const auto addLine = [&](std::size_t end) {
        if (end > lineStart)
            words.insert(trimmedOfSpacesAndTabs(text.substr(lineStart, end - lineStart)));
    };
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = newlineAt(text, at)) {
            addLine(at);
            at += length;
            lineStart = at;
        } else {
            ++at;
        }
    }
    addLine(text.size());
    return words;
}

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(parseWordList(readTextDataFile(directory / "ja_words.txt"))) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (const auto offset = platform::unicode::firstInvalidUtf8Offset(text))
        throw KokoroAneError::inputProcessingFailed(
            "Japanese G2P received text that is not valid UTF-8 at byte " + std::to_string(*offset) + ".");
    const std::string_view trimmed = platform::unicode::trimmed(text);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" +
                                                    std::string(text) + "'.");
    return phonemes;
}

} // namespace corvenna
