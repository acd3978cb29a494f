#pragma once

// The program in process on Qt's offscreen platform, over the real store and the test doubles, on a library
// folder of its own: what the Home and Meetings pages' benchmarks start and measure.
#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/main_window.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/user_defaults.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/doubles/recording_setup_destination.h"
#include "testing/history_library.h"
#include "testing/platform/fake_window_system.h"
#include "testing/platform/fixed_permission_probe.h"
#include "testing/platform/scripted_application_chooser.h"
#include "testing/temp_dir.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

namespace bench_support {

inline QApplication& qt() {
    static int argc = 1;
    static char name[] = "lumaret-bench";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* application = new QApplication(argc, argv); // lives until the process ends
    return *application;
}

// Writes a library of `entries` generated entries into `folder` (the data of a RunningProgram there); returns
// the document.
inline std::string writeLibrary(const std::filesystem::path& folder, std::size_t entries) {
    std::string document = testing_support::generatedLibrary(entries).encoded();
    std::filesystem::create_directories(folder / "Library");
    testing_support::writeFile(folder / "Library" / "library.json", document);
    return document;
}

// The longest time one event took, with the painting it caused: on the clock, and in the main thread's own
// processor time, which other programs on a busy machine do not lengthen.
struct Slowest {
    double wallMilliseconds = 0;
    double cpuMilliseconds = 0;

    static double threadMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    class Event {
    public:
        explicit Event(Slowest& slowest)
            : slowest_(slowest), began_(std::chrono::steady_clock::now()), cpu_(threadMilliseconds()) {}
        ~Event() {
            slowest_.wallMilliseconds = std::max(
                slowest_.wallMilliseconds,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began_).count());
            slowest_.cpuMilliseconds = std::max(slowest_.cpuMilliseconds, threadMilliseconds() - cpu_);
        }
        Event(const Event&) = delete;
        Event& operator=(const Event&) = delete;

    private:
        Slowest& slowest_;
        std::chrono::steady_clock::time_point began_;
        double cpu_;
    };
};

// Handles every event waiting, the painting they cause included, until none is left; each turn of the main
// loop timed into `turns` when given.
inline void idle(Slowest* turns = nullptr) {
    QAbstractEventDispatcher& events = *QAbstractEventDispatcher::instance();
    for (;;) {
        std::optional<Slowest::Event> turn;
        if (turns)
            turn.emplace(*turns);
        if (!events.processEvents(QEventLoop::AllEvents))
            return;
    }
}

class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& folder)
        : folder_(folder), config_("XDG_CONFIG_HOME", (folder / "config").c_str()),
          data_("XDG_DATA_HOME", (folder / "data").c_str()),
          resources_("LUMARET_RESOURCES_DIR", (folder / "resources").c_str()),
          cache_("XDG_CACHE_HOME", (folder / "cache").c_str()) {
        qt();
        platform::UserDefaults().set("didCompleteWelcomeGuideV1", true);
    }

    // Starts the program and shows its window on the Home page, until nothing is left to do; the turns of the
    // main loop after the window was shown are timed into `turns` when given.
    void start(Slowest* turns = nullptr) {
        using namespace vellorquin;
        queue_ = std::make_unique<platform::QtMainQueue>();
        doubles_ = std::make_unique<doubles::AppStoreDoubles>(*queue_, folder_ / "Models");
        ui::Application::Desktop desktop;
        desktop.permissions = std::make_shared<platform::FixedPermissionProbe>(platform::PermissionStatus{
            .microphone = true, .accessibility = true, .speech = false, .screen = true});
        desktop.setupDestination = std::make_unique<ui::RecordingSetupDestination>();
        desktop.copy = [](const std::string&) {};
        desktop.quit = [this] { quitted_ = true; };
        desktop.applicationChooser = std::make_shared<platform::ScriptedApplicationChooser>();
        desktop.windows = &screens_;
        AppStore::Options options;
        options.root = folder_ / "Library";
        application_ =
            std::make_unique<ui::Application>(*queue_, doubles_->services(), options, std::move(desktop));
        application_->window().resize(1120, 760);
        application_->showWindow();
        idle(turns);
    }

    vellorquin::AppStore& store() const { return application_->store(); }
    vellorquin::ui::MainWindow& window() const { return application_->window(); }
    // The test doubles the store runs over (the file chooser answers the import's question).
    vellorquin::doubles::AppStoreDoubles& doubles() const { return *doubles_; }
    // Quits as Control+Q does: once the store's cleanup has answered, the program ends (its window, store and
    // services go, the last save written first).
    void quit() {
        quitted_ = false;
        window().quitAction()->trigger();
        QAbstractEventDispatcher& events = *QAbstractEventDispatcher::instance();
        while (!quitted_)
            events.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        application_.reset();
        doubles_.reset();
        queue_.reset();
    }
    vellorquin::ui::HomeView& home() const {
        return dynamic_cast<vellorquin::ui::HomeView&>(*application_->window().pageWidget());
    }
    // The Meetings page, opened when another page is shown.
    vellorquin::ui::MeetingsView& meetings() const {
        if (store().page() != vellorquin::SidebarPage::meetings) {
            store().setPage(vellorquin::SidebarPage::meetings);
            idle();
        }
        return dynamic_cast<vellorquin::ui::MeetingsView&>(*application_->window().pageWidget());
    }

    // The history list brought into the window's sight, as the user scrolls the page down to it.
    vellorquin::ui::HistoryList& historyInSight() const { return inSight(*home().historyList()); }
    // The same for the Meetings page's list.
    vellorquin::ui::HistoryList& meetingsInSight() const { return inSight(*meetings().meetingList()); }

private:
    static vellorquin::ui::HistoryList& inSight(vellorquin::ui::HistoryList& list) {
        for (QWidget* above = list.parentWidget(); above; above = above->parentWidget())
            if (auto* page = qobject_cast<QScrollArea*>(above))
                page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        idle();
        return list;
    }

    std::filesystem::path folder_;
    testing_support::ScopedEnv config_, data_, resources_, cache_;
    platform::FakeWindowSystem screens_;
    std::unique_ptr<platform::QtMainQueue> queue_;
    std::unique_ptr<vellorquin::doubles::AppStoreDoubles> doubles_;
    std::unique_ptr<vellorquin::ui::Application> application_;
    bool quitted_ = false;
};

// One program with 100,000 generated entries, started once in this process on the Home page and kept until
// the process ends: what the benchmarks of single events share.
inline RunningProgram& largeProgram() {
    static RunningProgram* program = [] {
        static testing_support::TempDir dir;
        writeLibrary(dir.path(), 100'000);
        auto* made = new RunningProgram(dir.path()); // lives until the process ends
        made->start();
        return made;
    }();
    return *program;
}

} // namespace bench_support
