#include "platform/gio_desktop_launcher.h"
#include "testing/build_paths.h"
#include "testing/private_desktop.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// One private desktop for the whole program: GIO reads its folders once.
class GioDesktopLauncherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new testing_support::TempDir;
        desktop = new testing_support::PrivateDesktop(root->path());
        desktop->installBrowser();
    }
    static void TearDownTestSuite() {
        delete desktop;
        delete root;
    }

    // Waits a bounded time for the browser's log to reach `lines` lines.
    static std::vector<std::string> browserLog(std::size_t lines) {
        for (int i = 0; i < 400 && desktop->browserLog().size() < lines; ++i)
            std::this_thread::sleep_for(25ms);
        return desktop->browserLog();
    }

    static testing_support::TempDir* root;
    static testing_support::PrivateDesktop* desktop;
    GioDesktopLauncher launcher;
};
testing_support::TempDir* GioDesktopLauncherTest::root = nullptr;
testing_support::PrivateDesktop* GioDesktopLauncherTest::desktop = nullptr;

TEST_F(GioDesktopLauncherTest, LaunchStartsTheProgramItselfAndGivesItsProcessId) {
    const auto file = desktop->addApplication("org.lumaret.Sleeper", {"sleep", "30"});
    const std::optional<pid_t> pid = launcher.launch(file);
    ASSERT_TRUE(pid.has_value());
    std::string command;
    for (int i = 0; i < 400 && command != std::string("sleep\0"
                                                      "30\0",
                                                      9);
         ++i) {
        command = testing_support::readFile("/proc/" + std::to_string(*pid) + "/cmdline");
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(command, std::string("sleep\0"
                                   "30\0",
                                   9));
    EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1) << "not a child of ours: nothing is left to reap";
    ::kill(*pid, SIGTERM);
}

TEST_F(GioDesktopLauncherTest, ArgumentsReachTheProgramAsWrittenWithoutAShell) {
    const auto marker = *root / "marker";
    const auto file =
        desktop->addApplication("org.lumaret.Arguments", {testing_support::build_paths::kFakeBrowser, "a;b",
                                                          "$(touch " + marker.string() + ")", "`id`"});
    EXPECT_TRUE(launcher.launch(file).has_value());
    const auto log = browserLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "a;b $(touch " + marker.string() + ") `id`");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(*root / "browser.log");
}

TEST_F(GioDesktopLauncherTest, AnEntryWithoutItsProgramIsNotInstalled) {
    struct Case {
        const char* id;
        std::vector<std::string> command;
        std::vector<std::string> extra;
    } cases[] = {
        {"org.lumaret.NoTryExec", {"sleep", "1"}, {"TryExec=/nonexistent/lumaret-test"}},
        {"org.lumaret.NoExec", {"/nonexistent/lumaret-test"}, {}},
        {"org.lumaret.Link", {"sleep", "1"}, {"Type=Link"}},
    };
    for (const Case& c : cases) {
        const auto file = desktop->addApplication(c.id, c.command, c.extra);
        try {
            launcher.launch(file);
            ADD_FAILURE() << c.id << " launched";
        } catch (const LaunchError& error) {
            EXPECT_TRUE(error.notInstalled()) << c.id;
        }
    }
}

TEST_F(GioDesktopLauncherTest, AddressesOpenWithTheUsersHandlerOfTheirScheme) {
    EXPECT_TRUE(launcher.openURI("https://example.com/a%20b"));
    const auto log = browserLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "https://example.com/a%20b");
    std::filesystem::remove(*root / "browser.log");

    EXPECT_FALSE(launcher.openURI("lumaret-test-nothing://example.com/"));
}

} // namespace
} // namespace platform
