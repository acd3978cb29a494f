#include "app/ui/shell/main_window.h"
#include "app/ui/shell/opened_urls.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/single_instance.h"

#include <future>

namespace vellorquin::ui {
namespace {

TEST(OpenedURLs, TurnsPathsIntoFileURLsAndKeepsURLs) {
    testing_support::TempDir folder;
    testing_support::writeFile(folder / "notes:1.m4a", "audio");
    const QString cwd = platform::qtText(folder.path().string());
    const QString base = QStringLiteral("file://") + cwd;
    struct Case {
        QString argument;
        QString url;
    };
    const Case cases[] = {
        {QStringLiteral("vellorquin://start"), QStringLiteral("vellorquin://start")},
        {QStringLiteral("file:///tmp/a.wav"), QStringLiteral("file:///tmp/a.wav")},
        {QStringLiteral("Meeting notes.m4a"), base + QStringLiteral("/Meeting%20notes.m4a")},
        {QStringLiteral("/srv/día 1.wav"), QStringLiteral("file:///srv/d%C3%ADa%201.wav")},
        {QStringLiteral("notes:1.m4a"), base + QStringLiteral("/notes%3A1.m4a")},
        {QStringLiteral("../up.wav"), QStringLiteral("file://") +
                                          platform::qtText(folder.path().parent_path().string()) +
                                          QStringLiteral("/up.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        EXPECT_EQ(openedURLs({c.argument}, cwd), QStringList{c.url});
    }
    EXPECT_TRUE(openedURLs({QString()}, cwd).isEmpty());
}

class OpenedURLsInTheStore : public ShellTest {};

TEST_F(OpenedURLsInTheStore, PassesFilesAndVellorquinURLsAndIgnoresTheRest) {
    start();
    openURLs(store(), {QStringLiteral("lumaret://start"), QStringLiteral("https://example.com/a.wav"),
                       QStringLiteral("start"), QStringLiteral("mailto:someone@example.com")});
    EXPECT_FALSE(store().pendingExternalCommand());
    EXPECT_FALSE(store().pendingImportPath());
    EXPECT_EQ(store().error(), std::nullopt);

    openURLs(store(), {QStringLiteral("VELLORQUIN://TOGGLE"), QStringLiteral("file:///tmp/x%20y.wav")});
    ASSERT_TRUE(store().pendingExternalCommand());
    EXPECT_EQ(store().pendingExternalCommand()->kind, VellorquinURLCommand::Kind::toggle);
    EXPECT_EQ(store().pendingImportPath(), std::filesystem::path("/tmp/x y.wav"));
}

// A later start of the program hands its arguments over the local socket; the running instance parses the
// command and holds it (and the file) for approval, and shows its window for a start without arguments.
TEST_F(OpenedURLsInTheStore, ArgumentsForwardedByALaterStartReachTheStore) {
    start();
    application->window().hide();
    const QString socket = platform::qtText((dir / "lumaret.socket").string());
    platform::SingleInstance running(socket);
    ASSERT_TRUE(running.listen([&](const QStringList& urls) { application->open(urls); }));

    const auto forward = [&](const QStringList& arguments) {
        auto sent = std::async(std::launch::async, [&] {
            return platform::SingleInstance(socket).forward(
                openedURLs(arguments, QStringLiteral("/home/ana")));
        });
        EXPECT_TRUE(
            settleUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return sent.get();
    };
    const std::string mode = store().library().modes.at(1).name;
    EXPECT_EQ(forward({QStringLiteral("vellorquin://start?name=") + platform::qtText(mode).toLower(),
                       QStringLiteral("Interview.m4a")}),
              platform::SingleInstance::Forwarded::delivered);
    ASSERT_TRUE(settleUntil([&] { return store().pendingExternalCommand().has_value(); }));
    EXPECT_EQ(*store().pendingExternalCommand(),
              (VellorquinURLCommand{VellorquinURLCommand::Kind::start, store().library().modes.at(1).id}));
    EXPECT_EQ(store().pendingImportPath(), std::filesystem::path("/home/ana/Interview.m4a"));
    EXPECT_TRUE(application->window().isVisible()); // the command brought the application forward

    application->window().hide();
    EXPECT_EQ(forward({}), platform::SingleInstance::Forwarded::delivered);
    ASSERT_TRUE(settleUntil([&] { return application->window().isVisible(); }));

    // A command that does not parse reports the parser's message.
    EXPECT_EQ(forward({QStringLiteral("vellorquin://mode")}), platform::SingleInstance::Forwarded::delivered);
    ASSERT_TRUE(settleUntil([&] { return store().error().has_value(); }));
    EXPECT_EQ(store().error(),
              "Select a mode with vellorquin://mode?id=UUID or vellorquin://mode?name=Email.");
}

} // namespace
} // namespace vellorquin::ui
