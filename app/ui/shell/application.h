#pragma once

#include "app/core/app_store.h"
#include "app/core/termination_coordinator.h"
#include "app/meetings/calendar_meeting_service.h"
#include "app/meetings/meeting_app_detector.h"
#include "app/meetings/meeting_translation_host.h"
#include "app/ui/shell/page_registry.h"
#include "platform/translation.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace vellorquin::ui {

class MainWindow;
class QuitController;
class SetupDestination;
class TrayItem;

// The application as the desktop sees it: the one store of the process (made first, before any window), the
// main window, the tray item with its menu, and the road of every quit request. Closing the window only hides
// it; the application ends through QuitController. Its windows' value controls take the wheel only once
// focused (FocusedWheelFilter). The desktop's file and application choosers it is given open over the window.
class Application final : public QObject {
public:
    struct Desktop {
        std::shared_ptr<platform::PermissionProbe> permissions;
        std::shared_ptr<platform::AssistiveTechnologies> assistiveTechnologies; // see PageContext
        std::unique_ptr<SetupDestination> setupDestination;
        std::function<void(const std::string&)> copy; // puts text on the clipboard
        std::function<void()> quit;                   // ends the event loop
        // The deadline of a quit that a termination signal or the session's end asks for; none: the usual.
        TerminationCoordinator::WaitForDeadline quitDeadline;
        // On-device translation of meeting captions; none: no on-device languages are offered.
        std::shared_ptr<platform::Translation> translation;
        bool x11Session = true; // whether an X display answered (see ProgramServices::x11Session)
        std::shared_ptr<platform::ApplicationChooser> applicationChooser;
        platform::WindowSystem* windows = nullptr;       // the desktop's monitors; null without an X display
        std::function<bool(const std::string&)> openURL; // see PageContext
        std::function<std::vector<AudioInputDevice>()> microphones;                    // see PageContext
        bool hideSyncAndAutomation = false;                                            // see PageContext
        std::function<std::shared_ptr<CalendarMeetingService>()> makeCalendarMeetings; // see PageContext
        std::function<std::unique_ptr<MeetingAppDetector>()> makeMeetingAppDetector;   // see PageContext
    };

    Application(platform::MainQueue& queue, AppStore::Services services, AppStore::Options options,
                Desktop desktop, QObject* parent = nullptr);
    ~Application() override;

    // Shows the tray item; without a tray says so once on standard error and carries on.
    bool showTray();
    // Shows the main window on the store's current page and brings it to the front, as the user asked: the
    // keyboard stays in it when an open presentation closes.
    void showWindow();
    // URLs opened with the application (see openURLs); an empty list (a start without arguments) shows the
    // window.
    void open(const QStringList& urls);

    AppStore& store() { return *store_; }
    MainWindow& window() { return *window_; }
    TrayItem& tray() { return *tray_; }
    QuitController& quit() { return *quit_; }
    PageContext& pageContext() { return context_; }

private:
    void bringWindowForward();

    Desktop desktop_;
    std::unique_ptr<QuitController> quit_;
    std::unique_ptr<AppStore> store_;
    PageRegistry pages_;
    PageContext context_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MeetingTranslationHost> translationHost_; // lives with the main window
    std::unique_ptr<TrayItem> tray_;
};

} // namespace vellorquin::ui
