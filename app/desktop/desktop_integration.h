#pragma once

#include "app/desktop/captured_context.h"
#include "app/library/app_error.h"
#include "app/library/app_settings.h"
#include "app/library/dictation_mode.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {

// The desktop bridge: global shortcuts, hold keys, the mouse button and Escape, the paste target with its
// context, and the paste itself. Nothing is registered until configure(). Main thread only; the callbacks
// are called on the main thread.
class DesktopIntegration {
public:
    // A paste that could not be delivered; the message tells the user what happened.
    class IntegrationError : public Error {
    public:
        using Error::Error;
    };

    virtual ~DesktopIntegration() = default;

    std::function<void()> onWorkflow;
    std::function<void()> onToggle;
    std::function<void()> onHoldStart;
    std::function<void()> onHoldEnd;
    std::function<void()> onMouseHoldStart;
    std::function<void()> onMouseHoldEnd;
    std::function<void()> onShowModeSwitcher;
    std::function<void()> onCancel;
    std::function<void(const platform::Uuid&)> onModeShortcut;
    // hotKeyError() changed on its own: a shortcut that another program held has been registered after all.
    std::function<void()> onHotKeyErrorChanged;

    // Validates and registers the shortcuts, the mouse button and the clipboard options. On a problem it
    // keeps the current registration, records the message in hotKeyError() and returns false.
    virtual bool configure(const AppSettings& settings, const std::vector<DictationMode>& modes) = 0;
    virtual std::optional<std::string> hotKeyError() const = 0;
    // Registers again what the last configure() accepted (the retry after a registration failure); problems
    // land in hotKeyError().
    virtual void start() = 0;
    // Unregisters the hot keys and stops the monitors and clipboard polling.
    virtual void stop() = 0;

    // Remembers the frontmost application and its focused field as the paste target, and builds the context
    // the settings allow for consumeContext(). With `preserveContext` false any held context is dropped
    // first. Never fails.
    virtual void captureTarget(const AppSettings& settings, bool preserveContext) = 0;
    virtual std::optional<std::string> targetBundleID() const = 0;
    virtual std::optional<std::string> targetSiteHost() const = 0;
    // The held context when it was captured at most 120 s ago; clears it in either case.
    virtual std::optional<CapturedContext> consumeContext() = 0;
    virtual void clearContext() = 0;

    // Why no field came with the target, when hasFocusedTarget() is false.
    enum class MissingField {
        noApplication,    // no other program had the focus, or none could be seen
        accessibilityOff, // the desktop's assistive technologies are off, so no field can be seen
        noTextField,      // the focused program offers no editable text field to Lumaret (a terminal, say)
    };

    // Whether a focused editable field was captured with the target, so that a paste has somewhere to go.
    virtual bool hasFocusedTarget() const = 0;
    virtual MissingField missingField() const = 0;
    // The name of the program captured as the target; nothing when there is none.
    virtual std::optional<std::string> targetAppName() const = 0;
    // Pastes into the captured target. Throws IntegrationError.
    virtual platform::Task<void> paste(std::string text, bool requireOriginalSelection) = 0;
};

} // namespace vellorquin
