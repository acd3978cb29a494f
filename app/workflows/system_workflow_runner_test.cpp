#include "app/library/provider_error.h"
#include "app/workflows/system_workflow_runner.h"
#include "app/workflows/workflow_sharing.h"
#include "testing/doubles/workflow_doubles.h"
#include "testing/platform/fake_desktop_launcher.h"
#include "testing/platform/fake_window_system.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/private_desktop.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using doubles::action;
using K = WorkflowAction::Kind;

// The runner over a fake desktop: installed applications in a private applications folder, a launcher
// that records, and windows as scripted.
class SystemWorkflowRunnerTest : public ::testing::Test {
protected:
    SystemWorkflowRunnerTest() {
        auto owned = std::make_unique<platform::FakeDesktopLauncher>();
        launcher = owned.get();
        runner = std::make_unique<SystemWorkflowRunner>(std::move(owned), &windows);
        windows.screens = {{"left", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, true},
                           {"right", {1280, 0, 1280, 1024}, {1280, 0, 1280, 1024}, false}};
        editor = desktop.addApplication("org.example.Editor", {"editor"});
    }

    // Performs the action; the outcome: "done", "cancelled" or the error's message.
    std::string perform(WorkflowAction performed) {
        auto handle = platform::spawn(queue, [&] { return runner->perform(performed); });
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        try {
            handle.result();
            return "done";
        } catch (const platform::CancellationError&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    static WorkflowAction app(std::string id, std::optional<std::int64_t> display = std::nullopt,
                              std::optional<bool> fullscreen = std::nullopt) {
        WorkflowAction made = action(K::openApp, std::move(id));
        made.displayIndex = display;
        made.fullscreen = fullscreen;
        return made;
    }

    testing_support::TempDir dir;
    testing_support::PrivateDesktop desktop{dir.path()};
    std::filesystem::path editor;
    platform::ManualMainQueue queue;
    platform::FakeWindowSystem windows;
    platform::FakeDesktopLauncher* launcher = nullptr;
    std::unique_ptr<SystemWorkflowRunner> runner;
};

TEST_F(SystemWorkflowRunnerTest, AnAppNotInstalledIsNeitherStartedNorLookedFor) {
    desktop.addApplication("org.example.Hidden", {"hidden"}, {"Hidden=true"});
    for (const char* id : {"org.example.Missing", "org.example.Hidden", "org.example"}) {
        EXPECT_EQ(perform(app(id, 2)), "The selected app is not installed.") << id;
    }
    EXPECT_TRUE(launcher->calls.empty());
    EXPECT_TRUE(windows.calls.empty());
}

TEST_F(SystemWorkflowRunnerTest, AnAppIsStartedAndItsWindowPlacedByProcessAndId) {
    launcher->onCall = [&](const std::string&) { windows.windows.push_back({7, {4242, std::nullopt}}); };
    EXPECT_EQ(perform(app("org.example.Editor", 2, true)), "done");
    EXPECT_EQ(launcher->calls, std::vector<std::string>{"launch " + editor.string()});
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"move 7 1280,0 800x600", "fullscreen 7 on"}));
}

TEST_F(SystemWorkflowRunnerTest, WithoutPlacementTheActionEndsOnceStarted) {
    const auto start = queue.now();
    EXPECT_EQ(perform(app("org.example.Editor")), "done");
    EXPECT_EQ(launcher->calls.size(), 1u);
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_EQ(queue.now(), start) << "no wait for a window";
}

TEST_F(SystemWorkflowRunnerTest, ARunningAppIsActivatedNotStartedAgain) {
    windows.windows.push_back({9, {777, "org.example.Editor"}});
    EXPECT_EQ(perform(app("org.example.Editor", 1)), "done");
    EXPECT_TRUE(launcher->calls.empty());
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"activate 9", "move 9 0,0 800x600"}));
}

TEST_F(SystemWorkflowRunnerTest, ALauncherThatEndsIsNotTheAppClosing) {
    // The started process hands over to the application's own process and ends.
    launcher->onCall = [&](const std::string&) {
        windows.ended.insert(4242);
        queue.postAfter(1s, [&] { windows.windows.push_back({11, {5555, "org.example.Editor"}}); });
    };
    EXPECT_EQ(perform(app("org.example.Editor", 2)), "done");
    EXPECT_EQ(windows.calls, std::vector<std::string>{"move 11 1280,0 800x600"});
}

TEST_F(SystemWorkflowRunnerTest, LaunchFailuresCarryTheirSentence) {
    launcher->launchFailure = platform::LaunchError("Failed to execute child process “editor”", false);
    EXPECT_EQ(perform(app("org.example.Editor")), "Failed to execute child process “editor”");
    launcher->launchFailure = platform::LaunchError("no program", true);
    EXPECT_EQ(perform(app("org.example.Editor")), "The selected app is not installed.");
}

TEST_F(SystemWorkflowRunnerTest, WithoutADisplayAppsStartButAreNotPlaced) {
    auto owned = std::make_unique<platform::FakeDesktopLauncher>();
    platform::FakeDesktopLauncher& noDisplayLauncher = *owned;
    runner = std::make_unique<SystemWorkflowRunner>(std::move(owned), nullptr);
    EXPECT_EQ(perform(app("org.example.Editor")), "done");
    EXPECT_EQ(perform(app("org.example.Editor", 2)), "No display is available for window placement.");
    EXPECT_EQ(noDisplayLauncher.calls.size(), 2u);
}

TEST_F(SystemWorkflowRunnerTest, AddressesOpenOnlyOverHttps) {
    EXPECT_EQ(perform(action(K::openURL, "https://example.com/today")), "done");
    EXPECT_EQ(perform(action(K::openURL, "http://example.com/today")), WorkflowSharing::kInvalidWorkflow);
    EXPECT_EQ(perform(action(K::openURL, "https://example.com/?q=1")), WorkflowSharing::kInvalidWorkflow);
    EXPECT_EQ(launcher->calls, std::vector<std::string>{"open https://example.com/today"});
    launcher->opens = false;
    EXPECT_EQ(perform(action(K::openURL, "https://example.com/today")), "Could not open URL.");
    EXPECT_EQ(perform(action(K::webSearch, "news")), "Could not open search.");
}

TEST_F(SystemWorkflowRunnerTest, SearchTextIsPercentEncodedButForUnreservedCharacters) {
    struct Case {
        const char* text;
        const char* query;
    } cases[] = {
        {"weather", "weather"},
        {"c++ vs rust", "c%2B%2B%20vs%20rust"},
        {"café crème", "caf%C3%A9%20cr%C3%A8me"},
        {"a&b=c/d?e#f", "a%26b%3Dc%2Fd%3Fe%23f"},
        {" -._~ ", "%20-._~%20"},
        {"50%", "50%25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perform(action(K::webSearch, c.text)), "done");
        EXPECT_EQ(launcher->calls.back(), std::string("open https://www.google.com/search?q=") + c.query);
    }
}

TEST_F(SystemWorkflowRunnerTest, DelaysSleepOnTheQueuesClock) {
    struct Case {
        const char* value;
        platform::MainQueue::Duration slept;
    } cases[] = {{"1.5", 1500ms}, {"0", 0ms}, {"30", 30s}, {"never", 0ms}};
    for (const Case& c : cases) {
        const auto start = queue.now();
        EXPECT_EQ(perform(action(K::delay, c.value)), "done");
        EXPECT_EQ(queue.now() - start, c.slept) << c.value;
    }
}

} // namespace
} // namespace vellorquin
