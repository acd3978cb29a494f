#include "app/core/app_store.h"

#include <algorithm>

// The last steps of start-up: how the desktop's shortcuts, hold inputs, mouse button, Escape and mode
// shortcuts reach the store for the rest of the run, then hot keys, keys, automation and automatic sync.
namespace vellorquin {

void AppStore::wireUp(bool loadCredentials) {
    // Each callback holds the store weakly: the desktop may call it while the store is being destroyed.
    const auto call = [this, alive = lifetime()](void (AppStore::*member)()) {
        return [this, alive, member] {
            if (!alive.expired())
                (this->*member)();
        };
    };
    using Source = HoldRecordingOwnership::Source;
    desktop_->onWorkflow = call(&AppStore::toggleWorkflowRecording);
    desktop_->onToggle = [this, alive = lifetime()] {
        if (!alive.expired())
            toggleRecording(false, std::nullopt, std::nullopt, false);
    };
    desktop_->onHoldStart = [this, alive = lifetime()] {
        if (!alive.expired())
            holdStart(Source::keyboard);
    };
    desktop_->onHoldEnd = [this, alive = lifetime()] {
        if (!alive.expired())
            holdEnd(Source::keyboard);
    };
    desktop_->onMouseHoldStart = [this, alive = lifetime()] {
        if (!alive.expired())
            holdStart(Source::mouse);
    };
    desktop_->onMouseHoldEnd = [this, alive = lifetime()] {
        if (!alive.expired())
            holdEnd(Source::mouse);
    };
    desktop_->onShowModeSwitcher = call(&AppStore::showModeSwitcher);
    desktop_->onCancel = call(&AppStore::cancelFromEscape);
    desktop_->onModeShortcut = [this, alive = lifetime()](const platform::Uuid& id) {
        if (!alive.expired())
            runModeShortcut(id);
    };
    // A shortcut registered late changes what Home says about the shortcuts.
    desktop_->onHotKeyErrorChanged = [this, alive = lifetime()] {
        if (!alive.expired())
            objectWillChange();
    };

    if (desktopEnabled_)
        desktop_->configure(library_.settings, library_.modes); // a refusal is kept in hotKeyError()
    if (loadCredentials)
        loadKeys();
    automation_ = makeAutomation_(root_);
    automation_->setErrorHandler([this, alive = lifetime()](const std::optional<std::string>& error) {
        if (!alive.expired())
            automationErrorChanged(error);
    });
    updateAutomation();
    if (desktopEnabled_ && library_.settings.autoSyncConfiguration)
        startConfigurationSync(ConfigurationSyncService::InitialChoice::resume);
}

void AppStore::holdStart(HoldRecordingOwnership::Source source) {
    if (busy() || holdRecordingOwnership_.owner)
        return;
    holdRecordingOwnership_.owner = source;
    toggleRecording(false, std::nullopt, std::nullopt, false);
}

void AppStore::holdEnd(HoldRecordingOwnership::Source source) {
    if (holdRecordingOwnership_.owner != source)
        return;
    holdRecordingOwnership_.owner.reset();
    if (isStarting_)
        cancel();
    else if (isRecording_)
        stopRecording();
}

void AppStore::runModeShortcut(const platform::Uuid& modeID) {
    if (busy())
        return;
    const auto found = std::find_if(library_.modes.begin(), library_.modes.end(),
                                    [&](const DictationMode& mode) { return mode.id == modeID; });
    if (found == library_.modes.end())
        return;
    const DictationMode mode = *found;
    desktop_->captureTarget(library_.settings, false);
    std::optional<CapturedContext> context = desktop_->consumeContext();
    if (library_.settings.captureSelectedText && context && context->selectedText &&
        !context->selectedText->empty()) {
        transformSelection(mode, std::move(context));
        return;
    }
    toggleRecording(false, mode, std::nullopt, false);
}

} // namespace vellorquin
