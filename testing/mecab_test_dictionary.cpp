#include "testing/mecab_test_dictionary.h"

#include "platform/subprocess.h"
#include "testing/temp_dir.h"

#include <stdexcept>

namespace testing_support {
namespace {

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

} // namespace

void MecabDictionarySource::compile(const std::filesystem::path& sourceFolder,
                                    const std::filesystem::path& outputFolder) const {
    std::filesystem::create_directories(sourceFolder);
    std::filesystem::create_directories(outputFolder);
    writeFile(sourceFolder / "dicrc",
              "cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n");
    writeFile(sourceFolder / "char.def", joinedLines(categories) + joinedLines(charRanges));
    writeFile(sourceFolder / "unk.def", joinedLines(unknownWords));
    writeFile(sourceFolder / "words.csv", joinedLines(words));
    std::string matrix = std::to_string(contexts) + " " + std::to_string(contexts) + "\n";
    for (const auto& [right, left, cost] : costs)
        matrix += std::to_string(right) + " " + std::to_string(left) + " " + std::to_string(cost) + "\n";
    writeFile(sourceFolder / "matrix.def", matrix);

    const auto log = sourceFolder / "mecab-dict-index.log";
    platform::SpawnOptions options;
    options.executable = "/usr/lib/mecab/mecab-dict-index";
    options.arguments = {"-d",   sourceFolder.string(), "-o", outputFolder.string(), "-f", "UTF-8", "-t",
                         "UTF-8"};
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    options.standardInput = platform::Redirect::null();
    options.standardOutput = platform::Redirect::file(log);
    options.standardError = platform::Redirect::standardOutput();
    platform::Subprocess compiler(options);
    if (!compiler.wait().succeeded())
        throw std::runtime_error("mecab-dict-index failed: " + readFile(log));
}

MecabDictionarySource smallJapaneseDictionary() {
    MecabDictionarySource source;
    source.categories = {"DEFAULT 0 1 0",      "SPACE 0 1 0", "KANJI 0 0 2",    "SYMBOL 1 1 0",
                         "NUMERIC 1 1 0",      "ALPHA 1 1 0", "HIRAGANA 0 1 0", "KATAKANA 1 1 0",
                         "KANJINUMERIC 1 1 0", "GREEK 1 1 0", "CYRILLIC 1 1 0"};
    source.charRanges = {"0x0020 SPACE",
                         "0x00A0 SPACE",
                         "0x3000 SPACE",
                         "0x0021..0x002F SYMBOL",
                         "0x0030..0x0039 NUMERIC",
                         "0x003A..0x0040 SYMBOL",
                         "0x0041..0x005A ALPHA",
                         "0x005B..0x0060 SYMBOL",
                         "0x0061..0x007A ALPHA",
                         "0x007B..0x007E SYMBOL",
                         "0x3001..0x3002 SYMBOL",
                         "0x300C..0x300F SYMBOL",
                         "0xFF08..0xFF09 SYMBOL",
                         "0x3041..0x309F HIRAGANA",
                         "0x30A1..0x30FF KATAKANA",
                         "0x30FC KATAKANA HIRAGANA",
                         "0x4E00..0x9FFF KANJI",
                         "0x4E00 KANJINUMERIC KANJI",
                         "0x0391..0x03C9 GREEK",
                         "0x0400..0x04FF CYRILLIC"};
    source.unknownWords = {
        "DEFAULT,1,1,5000,記号,*,*",  "SPACE,1,1,1000,空白,*,*",    "KANJI,1,1,8000,名詞,*,*",
        "SYMBOL,1,1,500,記号,*,*",    "NUMERIC,1,1,500,名詞,*,*",   "ALPHA,1,1,1000,名詞,*,*",
        "HIRAGANA,1,1,9000,名詞,*,*", "KATAKANA,1,1,1500,名詞,*,*", "KANJINUMERIC,1,1,500,名詞,*,*",
        "GREEK,1,1,1000,名詞,*,*",    "CYRILLIC,1,1,1000,名詞,*,*"};
    source.words = {"今日,1,1,100,名詞,キョー,キョウ", "は,1,1,100,助詞,ワ,ハ",
                    "時,1,1,100,名詞,ジ,ジ",           "さん,1,1,100,名詞,サン,サン",
                    "天気,1,1,100,名詞,テンキ,テンキ", "です,1,1,100,助動詞,デス,デス",
                    "。,1,1,100,記号,。,。",           "、,1,1,100,記号,、,、",
                    "良い,1,1,100,形容詞,ヨイ,ヨイ"};
    source.costs = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    return source;
}

} // namespace testing_support
