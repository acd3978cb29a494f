#pragma once

#include "app/core/app_store.h"
#include "app/meetings/calendar_meeting_service.h"
#include "app/meetings/meeting_app_detector.h"
#include "platform/assistive_technologies.h"
#include "platform/main_queue.h"
#include "platform/permission_probe.h"

#include <memory>

namespace platform {
class AtspiAccessibilityBridge;
class GlobalInput;
class OutputVolume;
class Pasteboard;
class QtPasteboard;
class UserDefaults;
class WindowSystem;
} // namespace platform

namespace vellorquin {
class DesktopIntegrationService;
}

namespace vellorquin::ui {

// The services of the running program and the desktop connections they use: recording and meeting capture
// through PulseAudio, on-device streaming recognition, the resident local recogniser, model downloads,
// provisional previews, the keyring, playback, sound cues and ducking, file dialogs, the user defaults, the
// desktop bridge (global input and windows through X11, focused fields through the accessibility bus, the
// clipboard through Qt) and the floating panels. Without an X display (a Wayland session without XWayland)
// global input and other programs' windows are out of reach: the bridge says so, and everything else works.
// Voice workflows start applications and open addresses through GIO and place windows through X11.
//
// Made once after the QApplication and the main queue; the desktop connections it keeps must outlive the
// store that takes the services.
class ProgramServices {
public:
    // Connects to the X display (XWayland in a Wayland session), saying on standard error when none answers,
    // and starts following the keyboard focus on the accessibility bus, so that the first paste target is
    // known from launch on.
    explicit ProgramServices(platform::MainQueue& queue);
    ~ProgramServices();
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    // Hands the services to the store; call once.
    AppStore::Services takeServices();

    // The store's desktop bridge: it stays valid while the store that took the services lives.
    DesktopIntegrationService& desktop() { return *desktop_; }
    // The permission rows' probe: accessibility is whether the accessibility bus can be read.
    std::shared_ptr<platform::PermissionProbe> permissions() const { return permissions_; }
    // The desktop's switch of assistive technologies, followed on the session bus.
    std::shared_ptr<platform::AssistiveTechnologies> assistiveTechnologies() const {
        return assistiveTechnologies_;
    }
    // Whether an X display answered, so that global shortcuts and pasting into other programs work.
    bool x11Session() const { return x11Session_; }
    // The desktop's windows and monitors; null without an X display.
    platform::WindowSystem* windows() const { return x11Session_ ? windows_.get() : nullptr; }
    // The meeting suggestions' sources, one fresh service per call: the calendar folder the user chooses in a
    // folder chooser (kept in the user defaults), and the processes of /proc with the sound server's
    // recording streams.
    std::function<std::shared_ptr<CalendarMeetingService>()> calendarMeetings() const;
    std::function<std::unique_ptr<MeetingAppDetector>()> meetingAppDetector() const;

private:
    platform::MainQueue& queue_;
    std::shared_ptr<platform::AtspiAccessibilityBridge> accessibility_;
    bool x11Session_ = true;
    std::unique_ptr<platform::GlobalInput> input_;
    std::unique_ptr<platform::WindowSystem> windows_;
    std::unique_ptr<platform::QtPasteboard> pasteboard_;
    std::unique_ptr<platform::OutputVolume> volume_;
    std::unique_ptr<platform::Pasteboard> panelClipboard_; // the copy panel's, through the desktop bridge
    std::shared_ptr<platform::PermissionProbe> permissions_;
    std::shared_ptr<platform::AssistiveTechnologies> assistiveTechnologies_;
    AppStore::Services services_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::shared_ptr<platform::FileChooser> fileChooser_;
    DesktopIntegrationService* desktop_ = nullptr;
    bool handedOver_ = false;
};

} // namespace vellorquin::ui
