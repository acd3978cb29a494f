#include "app/library/dictation_mode.h"
#include "app/library/hot_key_spec.h"

#include <gtest/gtest.h>
#include <set>
#include <unordered_set>

namespace vellorquin {
namespace {

TEST(HotKeySpec, BothFieldsAreRequiredUnsigned32BitNumbers) {
    using platform::parseJson;
    EXPECT_EQ(HotKeySpec::fromJson(parseJson(R"({"keyCode": 49, "modifiers": 6144})"), "k"),
              (HotKeySpec{49, 0x1800}));
    EXPECT_EQ(HotKeySpec::fromJson(parseJson(R"({"keyCode": 4294967295, "modifiers": 0})"), "k").keyCode,
              4294967295u);
    for (const char* json :
         {R"({"keyCode": -1, "modifiers": 0})", R"({"keyCode": 4294967296, "modifiers": 0})",
          R"({"keyCode": 49})", R"({"modifiers": 0})", R"({"keyCode": "49", "modifiers": 0})"}) {
        EXPECT_THROW(HotKeySpec::fromJson(parseJson(json), "k"), platform::JsonDecodeError) << json;
    }
}

TEST(HotKeySpec, KeyChoicesHoldFiftyOneDistinctKeysWithDistinctLabels) {
    std::set<std::uint32_t> codes;
    std::set<std::string_view> labels;
    for (const auto& choice : HotKeySpec::keyChoices) {
        codes.insert(choice.keyCode);
        labels.insert(choice.label);
    }
    EXPECT_EQ(codes.size(), 51u);
    EXPECT_EQ(labels.size(), 51u);
    EXPECT_EQ(HotKeySpec::keyChoices.front().label, "Space");
    EXPECT_EQ(HotKeySpec::keyChoices.back().label, "F12");
    EXPECT_FALSE(codes.contains(53)) << "Escape is never a shortcut key";
}

TEST(HotKeySpec, DisplayNameListsModifierWordsInFixedOrderThenTheKey) {
    struct Case {
        HotKeySpec spec;
        std::string expected;
    };
    const Case cases[] = {
        {{49, 0x1800}, "Ctrl+Alt+Space"},
        {{96, 0x0300}, "Shift+Super+F5"},
        {{0, 0x1B00}, "Ctrl+Alt+Shift+Super+A"},
        {{200, 0}, "Key 200"},
        {{53, 0x1000}, "Ctrl+Key 53"},
        {{29, 0x0800}, "Alt+0"},
        {{111, 0x0100}, "Super+F12"},
        {{36, 0x0400 | 0x0001}, "Return"}, // bits outside the four are not shown
        {{40, 0x1800 | 0x0400}, "Ctrl+Alt+K"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.spec.displayName(), c.expected) << c.spec.keyCode << "/" << c.spec.modifiers;
}

TEST(HotKeySpec, EqualSpecsHashAlikeAndServeAsSetKeys) {
    std::unordered_set<HotKeySpec> set{{49, 0x1800}, {49, 0x1800}, {49, 0x1A00}, {0x1800, 49}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(HotKeySpec{49, 0x1800}));
}

DictationMode modeWithShortcut(std::string name, std::optional<HotKeySpec> shortcut) {
    DictationMode mode;
    mode.name = std::move(name);
    mode.shortcut = shortcut;
    return mode;
}

TEST(HotKeySpec, ValidationReportsTheFirstProblemOfTheSet) {
    const HotKeySpec toggle{49, 0x1800}, hold{49, 0x1A00}, workflow{49, 0x1200}, switcher{40, 0x1800};
    const std::string unsupported = ": choose a supported key with Ctrl, Alt, or Super.";
    struct Case {
        const char* what;
        HotKeySpec toggle, hold, workflow;
        std::optional<HotKeySpec> switcher;
        std::vector<DictationMode> modes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the defaults", toggle, hold, workflow, switcher, {}, std::nullopt},
        {"no switcher, modes with and without shortcuts",
         toggle,
         hold,
         workflow,
         std::nullopt,
         {modeWithShortcut("Email", std::nullopt), modeWithShortcut("Notes", HotKeySpec{40, 0x1800})},
         std::nullopt},
        {"shift only", {49, 0x0200}, hold, workflow, switcher, {}, "Toggle recording" + unsupported},
        {"no modifiers", toggle, {0, 0}, workflow, switcher, {}, "Hold to record" + unsupported},
        {"caps lock bit beside control",
         toggle,
         hold,
         {49, 0x1000 | 0x0400},
         switcher,
         {},
         "Voice workflow" + unsupported},
        {"a low bit beside command",
         toggle,
         hold,
         workflow,
         HotKeySpec{40, 0x0100 | 0x0001},
         {},
         "Mode switcher" + unsupported},
        {"escape", {53, 0x1800}, hold, workflow, switcher, {}, "Toggle recording" + unsupported},
        {"an unknown key on a mode",
         toggle,
         hold,
         workflow,
         switcher,
         {modeWithShortcut("Code review", HotKeySpec{123, 0x1000})},
         "Code review" + unsupported},
        {"command alone qualifies", {49, 0x0100}, hold, workflow, switcher, {}, std::nullopt},
        {"toggle equals hold",
         toggle,
         toggle,
         workflow,
         switcher,
         {},
         "Hold to record and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
        {"workflow equals toggle",
         toggle,
         hold,
         toggle,
         switcher,
         {},
         "Voice workflow and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
        {"mode equals switcher",
         toggle,
         hold,
         workflow,
         switcher,
         {modeWithShortcut("Notes", HotKeySpec{40, 0x1800})},
         "Notes and Mode switcher use the same shortcut (Ctrl+Alt+K)."},
        {"two modes alike, later one named first",
         toggle,
         hold,
         workflow,
         std::nullopt,
         {modeWithShortcut("Email", HotKeySpec{14, 0x0900}),
          modeWithShortcut("Chat", HotKeySpec{14, 0x0900})},
         "Chat and Email use the same shortcut (Alt+Super+E)."},
        {"an earlier invalid entry wins over a later duplicate",
         {49, 0x0200},
         hold,
         hold,
         switcher,
         {},
         "Toggle recording" + unsupported},
        {"a duplicate wins over a later invalid entry",
         toggle,
         toggle,
         workflow,
         switcher,
         {modeWithShortcut("Broken", HotKeySpec{49, 0})},
         "Hold to record and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
        {"same key, other modifiers", toggle, {49, 0x1000}, {49, 0x0800}, switcher, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeySpec::validationError(c.toggle, c.hold, c.modes, c.switcher, c.workflow), c.expected)
            << c.what;
    }
}

TEST(HotKeySpec, DecodingIgnoresFurtherKeys) {
    EXPECT_EQ(
        HotKeySpec::fromJson(platform::parseJson(R"({"keyCode": 49, "modifiers": 6144, "label": "x"})"), "k"),
        (HotKeySpec{49, 0x1800}));
    EXPECT_EQ(HotKeySpec({49, 2048}).toJson(), platform::parseJson(R"({"keyCode": 49, "modifiers": 2048})"));
}

} // namespace
} // namespace vellorquin
