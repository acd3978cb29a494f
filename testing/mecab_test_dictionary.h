#pragma once

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace testing_support {

// The source files of a small Japanese dictionary in MeCab's format, compiled with Debian's mecab-dict-index
// (package mecab-utils) into "sys.dic", "unk.dic", "char.bin" and "matrix.bin".
struct MecabDictionarySource {
    // char.def category lines ("KATAKANA 1 1 0": name, invoke, group, length), in category-number order.
    std::vector<std::string> categories;
    // char.def code-point lines ("0x30A1..0x30FF KATAKANA").
    std::vector<std::string> charRanges;
    // unk.def lines ("KATAKANA,1,1,1500,名詞,*,*").
    std::vector<std::string> unknownWords;
    // Word lines of the system lexicon ("今日,1,1,100,名詞,キョー,キョウ": surface, left, right, cost,
    // features).
    std::vector<std::string> words;
    // The matrix: `contexts` left and right contexts, and (earlier word's right ID, later word's left ID,
    // cost).
    int contexts = 2;
    std::vector<std::tuple<int, int, int>> costs;

    // Writes the sources into `sourceFolder` and compiles them into `outputFolder`; throws
    // std::runtime_error with the tool's output when it fails.
    void compile(const std::filesystem::path& sourceFolder, const std::filesystem::path& outputFolder) const;
};

// A dictionary of a few words with the categories of IPAdic's char.def (DEFAULT, SPACE, KANJI, SYMBOL,
// NUMERIC, ALPHA, HIRAGANA, KATAKANA, KANJINUMERIC, GREEK, CYRILLIC), so that symbols are category 3,
// hiragana 6 and katakana 7.
MecabDictionarySource smallJapaneseDictionary();

} // namespace testing_support
