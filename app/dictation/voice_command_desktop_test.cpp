#include "app/core/app_store.h"
#include "app/dictation/dictation_test_support.h"
#include "app/workflows/system_workflow_runner.h"
#include "platform/gio_desktop_launcher.h"
#include "platform/x11/x11_window_system.h"
#include "testing/build_paths.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/private_desktop.h"
// clang-format off
#include "testing/x11_test_support.h" // last: the X11 headers' macros (Status, None) would break the others
// clang-format on

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;

// The running processes of this test's own desktop that have the desktop file ID as an argument. Only
// processes started with this test's XDG_DATA_HOME count: another copy of this test may run beside it.
int runningCopies(const std::string& id) {
    const std::string desktop = std::string("XDG_DATA_HOME=") + std::getenv("XDG_DATA_HOME");
    const auto has = [](const std::filesystem::path& file, const std::string& wanted) {
        std::ifstream in(file, std::ios::binary);
        for (std::string item; std::getline(in, item, '\0');)
            if (item == wanted)
                return true;
        return false;
    };
    int copies = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        copies += has(process.path() / "cmdline", id) && has(process.path() / "environ", desktop) ? 1 : 0;
    }
    return copies;
}

// The whole road on a desktop of the test's own: the store's processing task transcribes a voice command
// (a stand-in whisper-cli answers the phrase), matches the workflow and runs it with the program's runner,
// which starts an application through GIO and places its window through X11, and opens a page and a search
// in the https handler of the private mimeapps.list, a browser that logs its arguments.
TEST(VoiceCommandOnTheDesktop, ASpokenPhraseRunsItsWorkflowOnTheDesktop) {
    testing_support::TempDir dir;
    testing_support::PrivateDesktop desktop(dir.path());
    desktop.installBrowser();
    constexpr const char* kApp = "org.lumaret.TestWindow";
    desktop.addApplication(
        kApp, {testing_support::build_paths::kX11TestWindow, "--stay", "--class", "test-window", kApp},
        {std::string("StartupWMClass=") + kApp});
    testing_support::ScopedEnv resources("LUMARET_RESOURCES_DIR", (dir / "resources").c_str());
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());

    testing_support::RealTimeQueue queue;
    platform::X11WindowSystem windows;
    doubles::AppStoreDoubles doubles(queue, dir / "Models");
    AppStore::Services services = doubles.services();
    services.processRecording = nullptr; // the store's own processing task
    services.workflowRunner =
        std::make_unique<SystemWorkflowRunner>(std::make_unique<platform::GioDesktopLauncher>(), &windows);
    AppStore::Options options;
    options.root = dir / "Library";
    AppStore store(queue, std::move(services), options);
    ASSERT_TRUE(queue.runUntil([&] { return !store.busy(); }));

    const auto tool = dictation_test::fakeWhisperCli(dir.path());
    testing_support::writeFile(dir / "reply.json", dictation_test::whisperReply("Open my desk."));
    testing_support::writeFile(dir / "model.bin", "ggml");
    VoiceWorkflow workflow;
    workflow.name = "Desk";
    workflow.phrase = "open my desk";
    workflow.enabled = true;
    WorkflowAction app;
    app.kind = WorkflowAction::Kind::openApp;
    app.value = kApp;
    app.displayIndex = 2;
    app.fullscreen = true;
    WorkflowAction page;
    page.kind = WorkflowAction::Kind::openURL;
    page.value = "https://example.com/standup";
    WorkflowAction pause; // the two browser starts log in the order they were made
    pause.kind = WorkflowAction::Kind::delay;
    pause.value = "1";
    WorkflowAction search;
    search.kind = WorkflowAction::Kind::webSearch;
    search.value = "standup notes & more";
    workflow.actions = {app, page, pause, search};
    store.updateLibrary([&](LibraryState& library) {
        library.settings.speechProvider = "local";
        library.settings.localExecutable = tool.string();
        library.settings.localModel = (dir / "model.bin").string();
        library.settings.language = "en";
        library.workflows = {workflow};
    });
    ASSERT_TRUE(store.persist(store.library()));

    const auto speech = test_media::speak(dir / "command.wav", "Open my desk.");
    store.process({.audio = speech, .owned = true, .asCommand = true});
    const auto ended = [&] {
        return store.status() == "Finished Desk" || store.status().starts_with("Workflow stopped") ||
               store.error().has_value();
    };
    ASSERT_TRUE(queue.runUntil(ended, 60s)) << store.status();
    EXPECT_EQ(store.status(), "Finished Desk") << store.error().value_or("");

    const std::optional<platform::WindowId> window = windows.applicationWindow({std::nullopt, kApp});
    ASSERT_TRUE(window.has_value());
    const std::vector<platform::Monitor> screens = windows.monitors();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(windows.isFullscreen(*window), true);
    EXPECT_EQ(windows.frame(*window), screens[1].frame) << "full screen on the second display";
    // The browser logs once it has started, a moment after it was asked to.
    queue.runUntil([&] { return desktop.browserLog().size() >= 2; }, 20s);
    EXPECT_EQ(desktop.browserLog(),
              (std::vector<std::string>{"https://example.com/standup",
                                        "https://www.google.com/search?q=standup%20notes%20%26%20more"}));

    // Said again, the command finds the application running: its window is activated, not started again.
    ASSERT_TRUE(queue.runUntil([&] { return !store.isProcessing(); }, 20s));
    store.process(
        {.audio = test_media::speak(dir / "again.wav", "Open my desk."), .owned = true, .asCommand = true});
    ASSERT_TRUE(
        queue.runUntil([&] { return store.status() == "Finished Desk" && !store.isProcessing(); }, 60s))
        << store.status();
    EXPECT_EQ(runningCopies(kApp), 1);
    queue.runUntil([&] { return desktop.browserLog().size() >= 4; }, 20s);
    EXPECT_EQ(desktop.browserLog().size(), 4u);

    if (const auto front = windows.frontApplication();
        front && front->identity.desktopId == kApp && front->pid)
        ::kill(*front->pid, SIGTERM);
}

} // namespace
} // namespace vellorquin
