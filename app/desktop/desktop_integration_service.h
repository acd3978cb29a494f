#pragma once

#include "app/desktop/desktop_integration.h"
#include "app/library/hot_key_spec.h"
#include "app/library/recording_overlay_style.h"
#include "platform/accessibility_bridge.h"
#include "platform/date.h"
#include "platform/global_input.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"
#include "platform/repeating_timer.h"
#include "platform/task.h"
#include "platform/window_system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vellorquin {

// The paste errors, each with the sentence the user sees.
namespace integration_messages {
inline constexpr std::string_view kAccessibilityRequired =
    "Turn on assistive technologies in system settings → Accessibility to paste into other apps. Your "
    "transcript is still available to copy.";
inline constexpr std::string_view kNoTarget =
    "Choose the app where you want to insert the transcript and try again.";
inline constexpr std::string_view kTargetUnavailable =
    "The destination app could not be activated. Your transcript is still available to copy.";
inline constexpr std::string_view kTargetChanged =
    "The destination text field changed while recording. Copy the "
    "transcript into the field you want to use.";
inline constexpr std::string_view kUnsupportedField =
    "Select an editable, non-password text field before "
    "recording. Your transcript is still available to copy.";
inline constexpr std::string_view kEventCreationFailed =
    "Could not create the paste keyboard event. Copy the transcript manually.";
// Followed by the shortcuts that could not be registered, each as its name and combination.
inline constexpr std::string_view kShortcutUnavailable = "A shortcut is unavailable or used by another app: ";
inline constexpr std::string_view kShortcutUnavailableAdvice = ". Choose another combination.";
inline constexpr std::string_view kUnsupportedMouseButton =
    "Choose the middle mouse button or a supported side button.";
// Without an X display: the shortcut warning, the Help page's note and the paste failure.
inline constexpr std::string_view kX11SessionRequired =
    "Global shortcuts and pasting into other apps need an X11 session. In this session, record from the "
    "Lumaret window and copy transcripts from History.";
inline constexpr std::string_view kPasteNeedsX11Session =
    "Pasting into other apps needs an X11 session. Your transcript is still available to copy.";
} // namespace integration_messages

// What recognises a text field again when the program has re-created its accessibility object.
struct PasteDestinationFingerprint {
    std::string role;
    std::optional<std::string> identifier;
    std::optional<std::string> placeholder;
    std::string contentDigest; // SHA-256 of the field's text, in hexadecimal
    platform::TextRange selection;
    platform::Rect frame;

    friend bool operator==(const PasteDestinationFingerprint&, const PasteDestinationFingerprint&) = default;

    bool permitsReplacement(const PasteDestinationFingerprint& other, bool sameWindow,
                            bool sameParent) const {
        return sameWindow && sameParent && *this == other;
    }
};

// The recording mouse button: which one, how it records, and whether it is down.
struct MouseRecordingGesture {
    enum class Action { toggle, holdStart, holdEnd };

    std::optional<int> button;
    MouseRecordingBehavior behavior = MouseRecordingBehavior::toggle;
    bool pressed = false;

    // A press acts in toggle behaviour; in hold behaviour a press and its release pair up. Repeated downs,
    // ups without a down and other buttons give nothing.
    std::optional<Action> receive(int eventButton, bool down);
    static bool isSupportedButton(std::int64_t button) { return button >= 2 && button <= 4; }
};

// Plain text that the user copied in another program a moment ago.
struct RecentClipboardTracker {
    static constexpr double kLifetimeSeconds = 3;

    std::optional<std::int64_t> observedChangeCount;
    std::optional<platform::Date> capturedAt;
    std::optional<std::string> text;

    friend bool operator==(const RecentClipboardTracker&, const RecentClipboardTracker&) = default;

    // The text while it is at most 3 s old; forgets it once it is older (or from the future).
    std::optional<std::string> recent(platform::Date now);
    // Whether a clipboard with these format names may be read as plain text: some plain-text format, and no
    // format that marks concealed or password-manager data.
    static bool allows(const std::vector<std::string>& types);
};

// The desktop bridge on a Linux desktop: global input through platform::GlobalInput, the paste target
// through the accessibility bus, the paste through the clipboard and a synthesized Control-V. Main thread
// only; input events and timers reach it one queue turn after they happen and never once it is gone.
//
// In a session without an X display nothing outside this program can be reached: no shortcut is registered
// and no target captured, hotKeyError() says that global shortcuts and pasting need an X11 session (the
// settings themselves are accepted), and a paste fails saying so. Copying works.
class DesktopIntegrationService final : public DesktopIntegration {
public:
    static constexpr std::uint32_t kToggleID = 1;
    static constexpr std::uint32_t kHoldID = 2;
    static constexpr std::uint32_t kFirstModeID = 3;
    static constexpr std::uint32_t kWorkflowID = 0xFFFFFFFE;
    static constexpr std::uint32_t kSwitcherID = 0xFFFFFFFF;

    struct Services {
        platform::MainQueue& queue;
        platform::GlobalInput& input;
        platform::WindowSystem& windows;
        platform::AccessibilityBridge& accessibility;
        platform::Pasteboard& pasteboard;
        pid_t ownProcess;                        // this application's windows are never a paste target
        std::function<platform::Date()> clock{}; // wall-clock time; Date::now when empty
        // False without an X display; `input` and `windows` are then the platform's Unavailable… stand-ins.
        bool x11Session = true;
    };

    explicit DesktopIntegrationService(Services services);
    ~DesktopIntegrationService() override;
    DesktopIntegrationService(const DesktopIntegrationService&) = delete;
    DesktopIntegrationService& operator=(const DesktopIntegrationService&) = delete;

    bool configure(const AppSettings& settings, const std::vector<DictationMode>& modes) override;
    std::optional<std::string> hotKeyError() const override { return hotKeyError_; }
    // (Re)registers everything from the stored configuration; problems land in hotKeyError().
    void start() override;
    void stop() override;

    void captureTarget(const AppSettings& settings, bool preserveContext) override;
    std::optional<std::string> targetAppName() const override { return targetAppName_; }
    std::optional<std::string> targetBundleID() const override { return targetBundleID_; }
    std::optional<std::string> targetSiteHost() const override { return targetSiteHost_; }
    std::optional<PasteDestinationFingerprint> targetFingerprint() const { return targetFingerprint_; }
    std::optional<CapturedContext> consumeContext() override;
    void clearContext() override;

    bool hasFocusedTarget() const override { return targetElement_.has_value(); }
    MissingField missingField() const override { return missingField_; }
    platform::Task<void> paste(std::string text, bool requireOriginalSelection) override;
    // Puts the text on the clipboard as plain text.
    void copy(const std::string& text);

    // Whether a paste puts the previous clipboard back 900 ms later.
    bool restoreClipboard = true;

    // The configured recording mouse button (2, 3 or 4) while monitoring runs: the application's own windows
    // swallow its clicks.
    std::optional<int> monitoredMouseButton() const {
        return monitoring_ ? mouseGesture_.button : std::nullopt;
    }
    const RecentClipboardTracker& clipboardTracker() const { return clipboardTracker_; }

    // How long a paste waits for the target to come to the front, and before it restores the clipboard.
    static constexpr std::chrono::milliseconds kActivationWait{180};
    static constexpr std::chrono::milliseconds kRestoreWait{900};
    static constexpr std::chrono::milliseconds kClipboardPoll{250};
    // How often shortcuts that another program held are tried again, until they are all registered.
    static constexpr std::chrono::seconds kShortcutRetry{5};

private:
    struct CapturedSelection {
        platform::TextRange range;
        std::string digest;
        platform::Date capturedAt;
    };

    struct MissingShortcut {
        std::uint32_t id;
        std::string name;
        HotKeySpec spec;
    };

    platform::Date now() const { return clock_(); }
    bool registerShortcut(std::uint32_t id, const HotKeySpec& spec);
    void reportMissingShortcuts();
    void retryMissingShortcuts();
    void receiveHotKey(std::uint32_t id, bool pressed);
    void receiveMouse(int button, bool down);
    void startClipboardMonitoring();
    void pollRecentClipboard(platform::Date now);
    void forgetTarget();

    bool isSecure(const platform::AccessibleElement& element);
    bool isEditableNonsecureField(const platform::AccessibleElement& element);
    std::optional<PasteDestinationFingerprint> fingerprint(const platform::AccessibleElement& element);
    std::optional<std::string> siteHost(const platform::AccessibleElement& focused);
    platform::AccessibleElement validateFocus(pid_t target, const platform::AccessibleElement& captured,
                                              bool allowReplacement);
    void validateSelection(const platform::AccessibleElement& element);

    platform::MainQueue& queue_;
    platform::GlobalInput& input_;
    platform::WindowSystem& windows_;
    platform::AccessibilityBridge& accessibility_;
    platform::Pasteboard& pasteboard_;
    pid_t ownProcess_;
    std::function<platform::Date()> clock_;
    bool x11Session_;
    // Callbacks from the input layer and timers hold this weakly.
    std::shared_ptr<DesktopIntegrationService*> self_;

    HotKeySpec toggleHotKey_{HotKeySpec::kSpaceKey, HotKeySpec::kControl | HotKeySpec::kOption};
    HotKeySpec holdHotKey_{HotKeySpec::kSpaceKey,
                           HotKeySpec::kControl | HotKeySpec::kOption | HotKeySpec::kShift};
    HotKeySpec workflowHotKey_{HotKeySpec::kSpaceKey, HotKeySpec::kControl | HotKeySpec::kShift};
    std::optional<HotKeySpec> switcherHotKey_;
    std::vector<DictationMode> configuredModes_;
    bool clipboardEnabled_ = false;
    std::optional<std::string> hotKeyError_;

    std::vector<std::uint32_t> registeredIDs_;
    std::vector<MissingShortcut> missingShortcuts_; // in registration order
    platform::RepeatingTimer shortcutRetryTimer_;
    std::map<std::uint32_t, platform::Uuid> modeIDs_;
    bool monitoring_ = false;
    bool holding_ = false;
    MouseRecordingGesture mouseGesture_;
    RecentClipboardTracker clipboardTracker_;
    platform::RepeatingTimer clipboardTimer_;

    std::optional<platform::FrontApplication> target_;
    std::optional<std::string> targetAppName_;
    std::optional<std::string> targetBundleID_;
    std::optional<std::string> targetSiteHost_;
    std::optional<platform::AccessibleElement> targetElement_;
    MissingField missingField_ = MissingField::noApplication;
    std::optional<PasteDestinationFingerprint> targetFingerprint_;
    std::optional<platform::AccessibleElement> targetWindow_;
    std::optional<platform::AccessibleElement> targetParent_;
    std::optional<CapturedContext> capturedContext_;
    std::optional<CapturedSelection> capturedSelection_;
    platform::TaskHandle<void> contextExpiry_;
};

} // namespace vellorquin
