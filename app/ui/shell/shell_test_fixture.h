#pragma once

#include "app/desktop/desktop_integration_service.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/setup_destination.h"
#include "platform/qt/qt_main_queue.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/doubles/recording_setup_destination.h"
#include "testing/platform/fake_accessibility_tree.h"
#include "testing/platform/fake_pasteboard.h"
#include "testing/platform/fake_window_system.h"
#include "testing/platform/fixed_permission_probe.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/platform/scripted_application_activity.h"
#include "testing/platform/scripted_application_chooser.h"
#include "testing/platform/scripted_calendar.h"
#include "testing/platform/switched_assistive_technologies.h"
#include "testing/temp_dir.h"
#include "testing/transcript_printer.h"

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace vellorquin::ui {

// The whole interface over the real store on a temporary library with the doubles, on Qt's event loop (the
// offscreen platform): what the user sees after start-up, with the first-run guide already completed unless a
// test asks for it. With `x11Session` false the desktop is one without an X display: the real desktop bridge
// over the global input and windows of such a session, which reach nothing.
class ShellTest : public ::testing::Test {
protected:
    ShellTest()
        : config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
          data_("XDG_DATA_HOME", (dir / "data").c_str()),
          resources_("LUMARET_RESOURCES_DIR", (dir / "resources").c_str()) {}
    ~ShellTest() override { application.reset(); }

    Application& start(bool completedGuide = true) {
        if (completedGuide)
            platform::UserDefaults().set("didCompleteWelcomeGuideV1", true);
        auto recording = std::make_unique<RecordingSetupDestination>();
        setupDestination = recording.get();
        Application::Desktop desktop;
        desktop.permissions = permissions;
        desktop.assistiveTechnologies = assistiveTechnologies;
        desktop.setupDestination = std::move(recording);
        desktop.copy = [this](const std::string& text) { copied.push_back(text); };
        desktop.quit = [this] { ++quits; };
        desktop.applicationChooser = applicationChooser;
        desktop.windows = x11Session ? &windows : nullptr;
        desktop.openURL = [this](const std::string& url) {
            browsedURLs.push_back(url);
            return opensURLs;
        };
        desktop.microphones = [this] {
            ++microphoneReads;
            return microphones;
        };
        desktop.translation = translation;
        desktop.makeCalendarMeetings = [this] {
            ++calendarServicesMade;
            return std::make_shared<CalendarMeetingService>(queue, calendar);
        };
        desktop.makeMeetingAppDetector = [this] {
            return std::make_unique<MeetingAppDetector>(queue, appActivity);
        };
        AppStore::Options options;
        options.root = libraryFolder;
        AppStore::Services services = doubles->services();
        if (ownProcessing)
            services.processRecording = nullptr;
        if (realServices)
            realServices(services);
        if (realDesktop)
            realDesktop(desktop);
        if (!x11Session) {
            desktop.x11Session = false;
            services.desktop =
                std::make_unique<DesktopIntegrationService>(DesktopIntegrationService::Services{
                    queue, noInput, noWindows, noAccessibility, clipboard, ::getpid(), {}, false});
        }
        application = std::make_unique<Application>(queue, std::move(services), options, std::move(desktop));
        if (showWindowAtStart)
            application->showWindow();
        settle();
        return *application;
    }

    // Lets the store announce its changes and the widgets follow them.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    bool settleUntil(const std::function<bool()>& done, int limitMilliseconds = 10000) {
        return platform::qt_testing::processEventsUntil(done, limitMilliseconds);
    }
    // Runs until the work posted to the main queue so far has run. What a service's change posts (the store's
    // change round, which the pages follow) is then done: settleUntil() on the service's state returns as
    // soon as that state holds, which on a busy machine can be before the pages have followed it.
    bool settlePosted() {
        const auto reached = std::make_shared<bool>(false);
        queue.post([reached] { *reached = true; });
        return settleUntil([reached] { return *reached; });
    }

    AppStore& store() { return application->store(); }
    // Lets the saves handed to the store's writer reach the disk and their outcomes reach the store.
    bool settleSaves(int limitMilliseconds = 10000) {
        const bool saved = settleUntil([&] { return !store().isSaving(); }, limitMilliseconds);
        settle();
        return saved;
    }

    testing_support::TempDir dir;
    std::filesystem::path libraryFolder = dir / "Library"; // read by start()
    bool x11Session = true;                                // read by start()
    bool ownProcessing = false; // read by start(): the application's own processing task, not the doubles'
    bool showWindowAtStart =
        false; // read by start(): the window is shown before any event, as the program does
    // Read by start(): puts real services in the place of doubles before the store takes them.
    std::function<void(AppStore::Services&)> realServices;
    // Read by start(): puts real pieces of the desktop in the place of doubles.
    std::function<void(Application::Desktop&)> realDesktop;
    // Read by start(): on-device translation for the main window's session host; none: no host.
    std::shared_ptr<platform::Translation> translation;

private:
    testing_support::ScopedEnv config_;
    testing_support::ScopedEnv data_;
    testing_support::ScopedEnv resources_;

protected:
    platform::QtMainQueue queue;
    std::unique_ptr<doubles::AppStoreDoubles> doubles =
        std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
    std::shared_ptr<platform::FixedPermissionProbe> permissions =
        std::make_shared<platform::FixedPermissionProbe>();
    // Off, as the probe's answers are.
    std::shared_ptr<platform::SwitchedAssistiveTechnologies> assistiveTechnologies =
        std::make_shared<platform::SwitchedAssistiveTechnologies>(false);
    RecordingSetupDestination* setupDestination = nullptr;
    std::shared_ptr<platform::ScriptedApplicationChooser> applicationChooser =
        std::make_shared<platform::ScriptedApplicationChooser>();
    // One monitor, read by the Workflows page's display choices.
    platform::FakeWindowSystem windows = [] {
        platform::FakeWindowSystem made;
        made.screens = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}};
        return made;
    }();
    platform::UnavailableGlobalInput noInput;
    platform::UnavailableWindowSystem noWindows;
    platform::FakeAccessibilityTree noAccessibility;
    platform::FakePasteboard clipboard;
    std::vector<std::string> copied;
    std::vector<std::string> browsedURLs;
    bool opensURLs = true;                     // whether the desktop has a program that takes them
    std::vector<AudioInputDevice> microphones; // what the sound server lists
    int microphoneReads = 0;
    // The meeting suggestions' calendar and running applications; every suggestions card gets fresh services
    // over these.
    std::shared_ptr<platform::ScriptedCalendar> calendar = std::make_shared<platform::ScriptedCalendar>();
    std::shared_ptr<platform::ScriptedApplicationActivity> appActivity =
        std::make_shared<platform::ScriptedApplicationActivity>();
    int calendarServicesMade = 0;
    int quits = 0;
    std::unique_ptr<Application> application;
};

} // namespace vellorquin::ui
