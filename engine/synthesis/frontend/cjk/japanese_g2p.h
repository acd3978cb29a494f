#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"
#include "engine/synthesis/frontend/cjk/japanese_tokenizer.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace corvenna {

// Japanese text to the phoneme string of the Japanese Kokoro voices, over the dictionary files of a folder
// ("sys.dic", "unk.dic", "char.bin", "matrix.bin") and its word list "ja_words.txt". Built once; calls run
// one at a time.
class JapaneseG2P {
public:
    // Damaged dictionary files fail as the dictionary reports them; a missing word list, or one that is not
    // UTF-8, with the platform's read error.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Throws KokoroAneError::inputProcessingFailed: "Japanese G2P received empty text." for a blank text,
    // "Japanese G2P produced no phonemes for '<text>'." when nothing comes out, and for text that is not
    // UTF-8, naming the first bad byte.
    std::string phonemize(std::string_view text);

    const CanonicalTextSet& dictionaryWords() const { return dictionaryWords_; }

    // The lines of a word list: split at every newline character, empty lines skipped, each line trimmed of
    // spaces and tabs.
    static CanonicalTextSet parseWordList(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    CanonicalTextSet dictionaryWords_;
};

} // namespace corvenna
