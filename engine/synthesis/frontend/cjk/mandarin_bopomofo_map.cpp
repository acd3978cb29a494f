#include "engine/synthesis/frontend/cjk/mandarin_bopomofo_map.h"

#include <array>

namespace corvenna::MandarinBopomofoMap {
namespace {

// Two-letter initials first, so that "zh" is not read as "z".
constexpr std::array<std::string_view, 21> initialSearchOrder{"zh", "ch", "sh", "b", "p", "m", "f",
                                                              "d",  "t",  "n",  "l", "g", "k", "h",
                                                              "j",  "q",  "x",  "r", "z", "c", "s"};

const std::unordered_map<std::string_view, std::string_view>& zeroInitialSpellings() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"yi", "i"},    {"ya", "ia"},    {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"},
        {"yan", "ian"}, {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"},
        {"wu", "u"},    {"wa", "ua"},    {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},
        {"wan", "uan"}, {"wen", "uen"},  {"wang", "uang"}, {"weng", "ueng"}, {"yu", "v"},
        {"yue", "ve"},  {"yuan", "van"}, {"yun", "vn"},
    };
    return table;
}

} // namespace

const SymbolMap& initialMap() {
    static const SymbolMap table{
        {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return table;
}

const SymbolMap& finalMap() {
    static const SymbolMap table{
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
        {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
        {"er", "ㄦ"},  {"i", "ㄧ"},    {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
        {"ve", "月"},  {"ia", "压"},   {"ian", "言"}, {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
        {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
        {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
        {"van", "元"}, {"vn", "云"},
    };
    return table;
}

const CanonicalTextSet& allowedPunctuation() {
    static const CanonicalTextSet set{";",      ":",  ",", ".", "!",      "?",      "/", "\u2014",
                                      "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
    return set;
}

std::string normalizePinyinForLookup(std::string_view syllable) {
    const auto& table = zeroInitialSpellings();
    const auto found = table.find(syllable);
    return std::string(found == table.end() ? syllable : found->second);
}

void sibilantIFix(std::string_view initial, std::string& final) {
    if (final != "i")
        return;
    if (initial == "z" || initial == "c" || initial == "s")
        final = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
        final = "iii";
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty())
        return std::nullopt;
    const std::string s = normalizePinyinForLookup(syllable);
    std::string_view initial;
    for (std::string_view candidate : initialSearchOrder) {
        if (s.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string rest = s.substr(initial.size());
    sibilantIFix(initial, rest);
    if ((initial == "j" || initial == "q" || initial == "x") && rest.starts_with('u'))
        rest = "v" + rest.substr(1);

    std::string out;
    if (!initial.empty()) {
        if (rest == "ui")
            rest = "uei";
        else if (rest == "un")
            rest = "uen";
        else if (rest == "iu")
            rest = "iou";
        const auto found = initialMap().find(std::string(initial));
        if (found == initialMap().end())
            return std::nullopt;
        out += found->second;
    }
    if (!rest.empty()) {
        const auto found = finalMap().find(rest);
        if (found == finalMap().end())
            return std::nullopt;
        out += found->second;
    }
    if (erhua)
        out += finalMap().at("er");
    if (tone >= 1 && tone <= 5)
        out.push_back(static_cast<char>('0' + tone));
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace corvenna::MandarinBopomofoMap
