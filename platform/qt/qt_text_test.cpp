#include "platform/qt/qt_text.h"

#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

TEST(QtText, ReadsUtf8) {
    struct Case {
        std::string text;
        QString expected;
    };
    const Case cases[] = {
        {"", QString()},
        {"Recording", QStringLiteral("Recording")},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x99", QStringLiteral("Café — 🎙")},
        {std::string("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qtText(c.text), c.expected) << c.text;
}

TEST(QtText, AtSentenceStartCapitalisesOnlyTheFirstLetter) {
    struct Case {
        std::string text;
        QString expected;
    };
    const Case cases[] = {
        {"", QString()},
        {"microphone access is off", QStringLiteral("Microphone access is off")},
        {"\xC3\xA9t\xC3\xA9 Local", QStringLiteral("Été Local")},
        {"1 model", QStringLiteral("1 model")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(atSentenceStart(c.text), c.expected) << c.text;
}

} // namespace
} // namespace platform
