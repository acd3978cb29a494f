#include "engine/synthesis/frontend/cjk/mandarin_number_normalizer.h"

#include "engine/foundation/decimal_integer.h"
#include "engine/synthesis/frontend/built_in_pattern.h"
#include "platform/unicode.h"

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace corvenna::MandarinNumberNormalizer {
namespace {

constexpr std::array<std::string_view, 10> digits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

// The texts of a match: group 0 is the whole match, then one per capture group ("" when it took no part).
using Groups = std::vector<std::string>;
using Transform = std::function<std::string(const Groups&)>;

struct Rule {
    platform::unicode::Regex pattern;
    Transform transform;
};

std::string intToHanzi(const std::string& text) {
    const auto value = parseDecimalInteger(text);
    return value ? cardinal(*value) : text;
}

std::string fourDigitChunk(int value, bool isHighest) {
    if (value == 0)
        return "";
    const int t = value / 1000, h = value / 100 % 10, e = value / 10 % 10, o = value % 10;
    std::string out;
    const auto tensAndOnes = [&] {
        if (e > 0) {
            out.append(digits[e]).append("十");
            if (o > 0)
                out.append(digits[o]);
        } else if (o > 0) {
            out.append("零").append(digits[o]);
        }
    };
    if (value >= 1000) {
        out.append(digits[t]).append("千");
        if (h > 0) {
            out.append(digits[h]).append("百");
            tensAndOnes();
        } else if (e > 0) {
            out.append("零").append(digits[e]).append("十");
            if (o > 0)
                out.append(digits[o]);
        } else if (o > 0) {
            out.append("零").append(digits[o]);
        }
    } else if (value >= 100) {
        out.append(digits[h]).append("百");
        tensAndOnes();
    } else if (e > 0) {
        if (!(e == 1 && isHighest))
            out.append(digits[e]);
        out.append("十");
        if (o > 0)
            out.append(digits[o]);
    } else {
        out.append(digits[o]);
    }
    return out;
}

std::string magnitudeReading(std::uint64_t value) {
    if (value >= 10'000'000'000'000'000ull)
        return digitString(std::to_string(value));
    std::array<int, 4> groups{};
    int count = 0;
    for (std::uint64_t rest = value; rest > 0; rest /= 10'000)
        groups[static_cast<std::size_t>(count++)] = static_cast<int>(rest % 10'000);
    std::string out;
    bool emitted = false;
    for (int g = count - 1; g >= 0; --g) {
        const int group = groups[static_cast<std::size_t>(g)];
        if (group == 0)
            continue;
        if (emitted && group < 1000)
            out.append("零");
        out.append(fourDigitChunk(group, !emitted)).append(groupUnits[static_cast<std::size_t>(g)]);
        emitted = true;
    }
    return out;
}

const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        const auto I = [](const Groups& g, std::size_t i) { return intToHanzi(g[i]); };
        const auto D = [](const Groups& g, std::size_t i) { return digitString(g[i]); };
        const auto R = [](const Groups& g, std::size_t i) { return decimal(g[i]); };
        std::vector<Rule> list;
        const auto add = [&](const char* pattern, Transform transform) {
            list.push_back(Rule{builtInPattern(pattern), std::move(transform)});
        };
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])",
            [=](const Groups& g) { return D(g, 1) + "年" + I(g, 2) + "月" + I(g, 3) + "日"; });
        add(R"((\d{4})年(\d{1,2})月)", [=](const Groups& g) { return D(g, 1) + "年" + I(g, 2) + "月"; });
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
            [=](const Groups& g) { return D(g, 1) + "年" + I(g, 2) + "月" + I(g, 3) + "日"; });
        add(R"((\d{4})年)", [=](const Groups& g) { return D(g, 1) + "年"; });
        add(R"((\d{1,2}):(\d{2}):(\d{2}))",
            [=](const Groups& g) { return I(g, 1) + "点" + I(g, 2) + "分" + I(g, 3) + "秒"; });
        add(R"((\d{1,2}):(\d{2}))", [=](const Groups& g) { return I(g, 1) + "点" + I(g, 2) + "分"; });
        add(R"([¥￥](\d+(?:\.\d+)?))", [=](const Groups& g) { return R(g, 1) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [=](const Groups& g) { return R(g, 1) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [=](const Groups& g) { return R(g, 1) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [=](const Groups& g) { return R(g, 1) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [=](const Groups& g) { return "百分之" + R(g, 1); });
        add(R"((\d+)/(\d+))", [=](const Groups& g) { return I(g, 2) + "分之" + I(g, 1); });
        add(R"(\d+\.\d+)", [=](const Groups& g) { return R(g, 0); });
        add(R"(\d+)", [=](const Groups& g) { return I(g, 0); });
        return list;
    }();
    return rules;
}

// One rule over the whole text, in UTF-16 code units as the expression engine reports its matches.
std::u16string apply(const Rule& rule, std::u16string text) {
    const auto matches = rule.pattern.matchGroupsUtf16(text);
    if (matches.empty())
        return text;
    std::u16string out;
    out.reserve(text.size() + 8 * matches.size());
    std::size_t cursor = 0;
    for (const auto& match : matches) {
        Groups groups;
        groups.reserve(match.groups.size());
        for (const auto& range : match.groups) {
            groups.push_back(range ? platform::unicode::toUtf8(std::u16string_view(text).substr(
                                         range->first, range->second - range->first))
                                   : std::string());
        }
        const auto [begin, end] = *match.groups[0];
        out.append(text, cursor, begin - cursor);
        out.append(platform::unicode::toUtf16(rule.transform(groups)));
        cursor = end;
    }
    out.append(text, cursor);
    return out;
}

bool holdsDecimalDigit(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto [scalar, length] = platform::unicode::decodeScalar(text, offset);
        if (platform::unicode::isDecimalDigit(scalar))
            return true;
        offset += length;
    }
    return false;
}

} // namespace

std::string cardinal(std::int64_t value) {
    if (value == 0)
        return "零";
    if (value < 0)
        return "负" + magnitudeReading(0 - static_cast<std::uint64_t>(value));
    return magnitudeReading(static_cast<std::uint64_t>(value));
}

std::string decimal(std::string_view numeral) {
    const std::size_t point = numeral.find('.');
    const std::string_view integerPart = numeral.substr(0, point);
    std::string integer;
    const auto value = integerPart.empty() ? std::nullopt : parseDecimalInteger(integerPart);
    integer = value ? cardinal(*value) : digitString(integerPart);
    if (point == std::string_view::npos)
        return integer;
    std::string_view fraction = numeral.substr(point + 1);
    while (fraction.size() >= 2 && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0")
        return integer;
    return integer + "点" + digitString(fraction);
}

std::string digitString(std::string_view text) {
    std::string out;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        if (character == "-") {
            out.append("负");
        } else if (character == ".") {
            out.append("点");
        } else {
            const auto [scalar, length] = platform::unicode::decodeScalar(character, 0);
            if (length == character.size()) {
                const auto number = platform::unicode::numericValue(scalar);
                if (number && *number >= 0 && *number <= 9 && std::floor(*number) == *number)
                    out.append(digits[static_cast<std::size_t>(*number)]);
            }
        }
        return true;
    });
    return out;
}

std::string normalize(std::string_view text) {
    // Every rule needs a decimal digit; a text without one stays exactly as it is.
    if (!holdsDecimalDigit(text))
        return std::string(text);
    std::u16string working = platform::unicode::toUtf16(text);
    for (const Rule& rule : pipeline())
        working = apply(rule, std::move(working));
    return platform::unicode::toUtf8(working);
}

} // namespace corvenna::MandarinNumberNormalizer
