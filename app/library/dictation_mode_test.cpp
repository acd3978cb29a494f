#include "app/library/dictation_mode.h"

#include <gtest/gtest.h>
#include <limits>

namespace vellorquin {
namespace {

using platform::parseJson;

DictationMode decode(const std::string& json) {
    return DictationMode::fromJson(parseJson(json), "mode");
}

TEST(DictationMode, BuiltInModesAreSixWithStableIdsPerRun) {
    const auto& modes = DictationMode::defaults();
    ASSERT_EQ(modes.size(), 6u);
    const char* names[] = {"Dictation", "Clean", "Message", "Email", "Notes", "Translate"};
    const char* icons[] = {"waveform", "sparkles", "message", "envelope", "note.text", "character.bubble"};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].name, names[i]);
        EXPECT_EQ(modes[i].icon, icons[i]);
        EXPECT_EQ(modes[i].language, "auto");
        EXPECT_TRUE(modes[i].autoPaste);
    }
    EXPECT_EQ(modes[2].tone, 0.5);
    EXPECT_EQ(modes[3].tone, 0.75);
    EXPECT_EQ(DictationMode::defaults()[4].id, modes[4].id);
    EXPECT_NE(modes[0].id, modes[1].id);
}

TEST(DictationMode, ObjectWithOnlyANameTakesEveryDefault) {
    const auto a = decode(R"({"name": "Mine"})");
    const auto b = decode(R"({"name": "Mine"})");
    EXPECT_NE(a.id, b.id) << "a missing id draws a new one";
    DictationMode expected;
    expected.id = a.id;
    expected.name = "Mine";
    EXPECT_EQ(a, expected);
    EXPECT_THROW(decode(R"({"icon": "x"})"), platform::JsonDecodeError);
    EXPECT_THROW(decode(R"({"name": null})"), platform::JsonDecodeError);
    EXPECT_THROW(decode(R"({"name": "x", "autoPaste": "yes"})"), platform::JsonDecodeError);
    EXPECT_THROW(decode(R"({"name": "x", "speechConnectionID": "nope"})"), platform::JsonDecodeError);
}

TEST(DictationMode, ToneIsClampedAndDescribed) {
    struct Case {
        double stored;
        double decoded;
        const char* description;
    } cases[] = {{1.7, 1.0, "very formal and professional"},
                 {-0.2, 0.0, "very casual and conversational"},
                 {0.375, 0.375, "balanced and natural"},
                 {0.374, 0.374, "casual and clear"},
                 {0.124, 0.124, "very casual and conversational"},
                 {0.125, 0.125, "casual and clear"},
                 {0.625, 0.625, "formal and polished"},
                 {0.875, 0.875, "very formal and professional"},
                 {0.5, 0.5, "balanced and natural"}};
    for (const auto& c : cases) {
        const auto mode = decode(R"({"name":"x","tone":)" + std::to_string(c.stored) + "}");
        EXPECT_EQ(mode.tone, c.decoded) << c.stored;
        EXPECT_EQ(mode.toneDescription(), c.description) << c.stored;
    }
    DictationMode none;
    EXPECT_EQ(none.toneDescription(), "balanced and natural");
    DictationMode nan;
    nan.tone = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nan.toneDescription(), "very casual and conversational");
}

TEST(DictationMode, ProcessingInstructionAddsTheToneSentenceOnlyToARealInstruction) {
    DictationMode mode;
    mode.instruction = "   ";
    mode.tone = 0.5;
    EXPECT_EQ(mode.processingInstruction(), "   ");

    mode.instruction = "  Write it well.  ";
    mode.tone = 0.75;
    EXPECT_EQ(
        mode.processingInstruction(),
        "  Write it well.  \n\nUser-selected tone: formal and polished. Apply this tone to style while "
        "preserving the original meaning, language, names, facts and technical terms. Do not invent details "
        "or change substantive intent. If general style wording above differs, use this user-selected tone.");

    mode.tone.reset();
    EXPECT_EQ(mode.processingInstruction(), "  Write it well.  ");
}

TEST(DictationMode, OptionalKeysAreLeftOutWhenAbsent) {
    DictationMode mode;
    mode.name = "x";
    const auto json = mode.toJson();
    for (const char* key : {"tone", "shortcut", "speechConnectionID", "rewriteConnectionID"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    mode.shortcut = HotKeySpec{49, 0x1100};
    mode.rewriteConnectionID = platform::Uuid::random();
    mode.tone = 0.25;
    EXPECT_EQ(DictationMode::fromJson(mode.toJson(), "m"), mode);
}

TEST(DictationMode, ModesDifferingOnlyInIdAreNotEqual) {
    DictationMode a;
    a.name = "x";
    DictationMode b = a;
    b.id = platform::Uuid::random();
    EXPECT_NE(a, b);
}

} // namespace
} // namespace vellorquin
