// The Qt clipboard against other programs on a private X server.
#include "app/ui/panels/clipboard_test_support.h"
#include "platform/qt/qt_pasteboard.h"
#include "testing/desktop_test_programs.h"
#include "testing/platform/qt/qt_test_support.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::startClipboardOwner;
using vellorquin::ui::testing_clipboard::offers;
using vellorquin::ui::testing_clipboard::readClipboard;
using Formats = std::vector<std::pair<std::string, std::string>>;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Lets Qt take in the other program's ownership.
void settle() {
    qt_testing::processEventsUntil([] { return false; }, 150);
}

TEST(QtPasteboard, CountsEveryChangeOfOwner) {
    QtPasteboard pasteboard;
    const std::int64_t start = pasteboard.changeCount();
    EXPECT_EQ(pasteboard.changeCount(), start);
    {
        const auto owner = startClipboardOwner({"UTF8_STRING=first"});
        EXPECT_EQ(pasteboard.changeCount(), start + 1);
        settle();
        ASSERT_TRUE(pasteboard.setString("ours"));
        EXPECT_EQ(pasteboard.changeCount(), start + 2);
        ASSERT_TRUE(pasteboard.setString("ours again"));
        EXPECT_EQ(pasteboard.changeCount(), start + 3);
        EXPECT_EQ(owner->readLine(), "lost");
    }
    const auto second = startClipboardOwner({"UTF8_STRING=second"});
    EXPECT_EQ(pasteboard.changeCount(), start + 4);
    EXPECT_EQ(pasteboard.changeCount(), start + 4);
}

TEST(QtPasteboard, SnapshotOfAnotherProgramsFormatsComesBackWhole) {
    QtPasteboard pasteboard;
    const Formats offered{{"UTF8_STRING", "Grüße, world"},
                          {"text/html", "<b>Grüße</b>"},
                          {"image/png", kPng},
                          {"application/x-lumaret-test", std::string("\0\1\2\3", 4)}};
    std::vector<std::string> arguments;
    for (const auto& [type, bytes] : offered) {
        std::string hex;
        for (unsigned char byte : bytes) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        arguments.push_back(type + "=hex:" + hex);
    }
    auto owner = startClipboardOwner(arguments);
    settle();
    const PasteboardContents snapshot = pasteboard.snapshot();
    EXPECT_EQ(pasteboard.string(), "Grüße, world");
    const std::vector<std::string> types = pasteboard.types();
    for (const char* type : {"text/plain", "text/html", "image/png", "application/x-lumaret-test"})
        EXPECT_NE(std::ranges::find(types, type), types.end()) << type;

    ASSERT_TRUE(pasteboard.setString("dictated"));
    owner.reset();
    Formats whileOurs = readClipboard();
    EXPECT_TRUE(offers(whileOurs, "UTF8_STRING", "dictated"));

    pasteboard.restore(snapshot);
    const Formats restored = readClipboard();
    for (const auto& format : offered)
        EXPECT_TRUE(offers(restored, format.first, format.second)) << format.first;
    for (const auto& [type, bytes] : restored)
        EXPECT_NE(bytes, "unreadable") << type;
}

TEST(QtPasteboard, RestoringNothingEmptiesTheClipboard) {
    QtPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.setString("dictated"));
    pasteboard.restore({});
    settle();
    EXPECT_EQ(readClipboard(), Formats{});
    EXPECT_EQ(pasteboard.string(), std::nullopt);
    EXPECT_TRUE(pasteboard.snapshot().empty());
}

} // namespace
} // namespace platform
