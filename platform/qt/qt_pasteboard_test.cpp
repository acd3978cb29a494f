// The Qt clipboard on a platform other than X11 (the tests run on Qt's offscreen platform, as the program
// does in a Wayland session without XWayland). Against other programs on an X server: app/ui/panels.
#include "platform/qt/qt_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(QtPasteboardWithoutX11, CopiesCountsChangesAndRestores) {
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QGuiApplication::clipboard()->clear();
    QtPasteboard pasteboard;
    const std::int64_t start = pasteboard.changeCount();

    ASSERT_TRUE(pasteboard.setString("Grüße from the history"));
    EXPECT_GT(pasteboard.changeCount(), start);
    EXPECT_EQ(pasteboard.string(), "Grüße from the history");
    EXPECT_EQ(pasteboard.types(), std::vector<std::string>{"text/plain"});
    const PasteboardContents ours = pasteboard.snapshot();

    const std::int64_t beforeOther = pasteboard.changeCount();
    auto* other = new QMimeData();
    other->setHtml(QStringLiteral("<b>theirs</b>"));
    other->setText(QStringLiteral("theirs"));
    QGuiApplication::clipboard()->setMimeData(other);
    EXPECT_GT(pasteboard.changeCount(), beforeOther);
    EXPECT_EQ(pasteboard.string(), "theirs");

    pasteboard.restore(ours);
    EXPECT_EQ(pasteboard.string(), "Grüße from the history");
    pasteboard.restore({});
    EXPECT_EQ(pasteboard.string(), std::nullopt);
}

} // namespace
} // namespace platform
