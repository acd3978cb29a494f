#include "engine/synthesis/frontend/cjk/japanese_number_reader.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace corvenna::JapaneseNumberReader {
namespace {

using Digits = std::string_view; // ASCII digits, one character each

const std::unordered_map<std::string_view, std::string_view>& table() {
    static const std::unordered_map<std::string_view, std::string_view> readings{
        {".", "てん"},         {"0", "ゼロ"},         {"1", "いち"},         {"2", "に"},
        {"3", "さん"},         {"4", "よん"},         {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},         {"8", "はち"},         {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},     {"1000", "せん"},      {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return readings;
}

std::string entry(std::string_view key) {
    const auto found = table().find(key);
    return found == table().end() ? std::string() : std::string(found->second);
}

std::string one(Digits d) {
    return entry(d.substr(0, 1));
}

std::string two(Digits d) {
    const char a = d[0], b = d[1];
    if (a == '0')
        return one(d.substr(1));
    if (d == "10")
        return "じゅう";
    if (a == '1')
        return "じゅう " + one(d.substr(1));
    if (b == '0')
        return one(d) + " じゅう";
    return one(d) + " じゅう " + one(d.substr(1));
}

std::string three(Digits d) {
    std::string out;
    switch (d[0]) {
    case '1':
        out = "ひゃく";
        break;
    case '3':
        out = "さんびゃく";
        break;
    case '6':
        out = "ろっぴゃく";
        break;
    case '8':
        out = "はっぴゃく";
        break;
    default:
        out = one(d) + " ひゃく";
    }
    if (d.substr(1) == "00")
        return out;
    if (d[1] == '0')
        return out + one(d.substr(2));
    return out + " " + two(d.substr(1));
}

std::string four(Digits d, bool standalone) {
    if (d == "0000")
        return "";
    const std::size_t zeros = std::min(d.find_first_not_of('0'), d.size() - 1);
    const Digits rest = d.substr(zeros);
    if (rest.size() == 3)
        return three(rest);
    if (rest.size() == 2)
        return two(rest);
    if (rest.size() == 1)
        return one(rest);
    std::string out;
    switch (rest[0]) {
    case '1':
        out = standalone ? "せん" : "いっせん";
        break;
    case '3':
        out = "さんぜん";
        break;
    case '8':
        out = "はっせん";
        break;
    default:
        out = one(rest) + " せん";
    }
    const Digits tail = rest.substr(1);
    if (tail == "000")
        return out;
    if (tail.substr(0, 2) == "00")
        return out + " " + one(tail.substr(2));
    if (tail[0] == '0')
        return out + " " + two(tail.substr(1));
    return out + " " + three(tail);
}

std::string longNumber(Digits d) {
    const Digits head = d.substr(0, d.size() - 4);
    const Digits units = d.substr(d.size() - 4);
    std::string out;
    switch (head.size()) {
    case 1:
        out = one(head) + "まん";
        break;
    case 2:
        out = two(head) + "まん";
        break;
    case 3:
        out = three(head) + "まん";
        break;
    case 4:
        out = four(head, false) + "まん";
        break;
    default: // five: a nine-digit number
        out = one(head) + "おく " + four(head.substr(1), false);
        if (head.substr(1) != "0000")
            out += "まん";
    }
    return out + " " + four(units, false);
}

std::string convert(Digits d) {
    switch (d.size()) {
    case 1:
        return one(d);
    case 2:
        return two(d);
    case 3:
        return three(d);
    case 4:
        return four(d, true);
    default:
        return longNumber(d);
    }
}

} // namespace

std::string hiragana(std::string_view digits) {
    std::string text(digits);
    std::erase(text, ',');
    if (text.empty())
        return "";
    std::string out;
    if (text.size() > 9) {
        for (char c : text)
            out += entry(std::string_view(&c, 1));
        return out;
    }
    std::string_view rest = text;
    while (rest.size() > 1 && rest.front() == '0')
        rest.remove_prefix(1);
    out = convert(rest);
    std::erase(out, ' ');
    return out;
}

} // namespace corvenna::JapaneseNumberReader
