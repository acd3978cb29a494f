#include "app/library/hot_key_spec.h"

#include "app/library/dictation_mode.h"
#include "app/library/platform_words.h"

#include <unordered_map>
#include <utility>

namespace vellorquin {

const std::array<HotKeySpec::KeyChoice, 51> HotKeySpec::keyChoices{{
    {"Space", 49}, {"Return", 36}, {"Tab", 48},  {"A", 0},   {"B", 11},  {"C", 8},   {"D", 2},    {"E", 14},
    {"F", 3},      {"G", 5},       {"H", 4},     {"I", 34},  {"J", 38},  {"K", 40},  {"L", 37},   {"M", 46},
    {"N", 45},     {"O", 31},      {"P", 35},    {"Q", 12},  {"R", 15},  {"S", 1},   {"T", 17},   {"U", 32},
    {"V", 9},      {"W", 13},      {"X", 7},     {"Y", 16},  {"Z", 6},   {"0", 29},  {"1", 18},   {"2", 19},
    {"3", 20},     {"4", 21},      {"5", 23},    {"6", 22},  {"7", 26},  {"8", 28},  {"9", 25},   {"F1", 122},
    {"F2", 120},   {"F3", 99},     {"F4", 118},  {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100}, {"F9", 101},
    {"F10", 109},  {"F11", 103},   {"F12", 111},
}};

namespace {

const HotKeySpec::KeyChoice* findKey(std::uint32_t keyCode) {
    for (const auto& choice : HotKeySpec::keyChoices) {
        if (choice.keyCode == keyCode)
            return &choice;
    }
    return nullptr;
}

} // namespace

std::string HotKeySpec::displayName() const {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kModifierWords{{
        {kControl, platform_words::kControlKey},
        {kOption, platform_words::kOptionKey},
        {kShift, platform_words::kShiftKey},
        {kCommand, platform_words::kCommandKey},
    }};
    std::string name;
    for (const auto& [bit, word] : kModifierWords) {
        if ((modifiers & bit) != 0) {
            name += word;
            name += '+';
        }
    }
    if (const KeyChoice* key = findKey(keyCode))
        name += key->label;
    else
        name += "Key " + std::to_string(keyCode);
    return name;
}

std::optional<std::string> HotKeySpec::validationError(const HotKeySpec& toggle, const HotKeySpec& hold,
                                                       const std::vector<DictationMode>& modes,
                                                       const std::optional<HotKeySpec>& switcher,
                                                       const HotKeySpec& workflow) {
    std::vector<std::pair<std::string, HotKeySpec>> entries{
        {"Toggle recording", toggle}, {"Hold to record", hold}, {"Voice workflow", workflow}};
    if (switcher)
        entries.emplace_back("Mode switcher", *switcher);
    for (const DictationMode& mode : modes) {
        if (mode.shortcut)
            entries.emplace_back(mode.name, *mode.shortcut);
    }

    std::unordered_map<HotKeySpec, std::string> used;
    for (const auto& [name, spec] : entries) {
        if (findKey(spec.keyCode) == nullptr || (spec.modifiers & ~kSupportedModifiers) != 0 ||
            (spec.modifiers & kRequiredModifiers) == 0) {
            return name + ": choose a supported key with " + std::string(platform_words::kControlKey) + ", " +
                   std::string(platform_words::kOptionKey) + ", or " +
                   std::string(platform_words::kCommandKey) + ".";
        }
        if (const auto earlier = used.find(spec); earlier != used.end())
            return name + " and " + earlier->second + " use the same shortcut (" + spec.displayName() + ").";
        used.emplace(spec, name);
    }
    return std::nullopt;
}

HotKeySpec HotKeySpec::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return HotKeySpec{reader.required<std::uint32_t>("keyCode"), reader.required<std::uint32_t>("modifiers")};
}

platform::Json HotKeySpec::toJson() const {
    return {{"keyCode", keyCode}, {"modifiers", modifiers}};
}

} // namespace vellorquin
