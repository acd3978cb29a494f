#pragma once

#include "app/desktop/desktop_integration.h"
#include "app/desktop/login_item_service.h"
#include "app/desktop/mode_switcher_panel.h"
#include "app/desktop/model_readiness_overlay.h"
#include "app/desktop/recording_overlay.h"
#include "app/desktop/sound_control_service.h"
#include "app/desktop/transcript_copy_overlay.h"

#include <optional>
#include <string>
#include <vector>

namespace vellorquin::doubles {

// A desktop without windows: records what the store asks of it and hands out a scripted context.
class FakeDesktopIntegration final : public DesktopIntegration {
public:
    bool configure(const AppSettings& settings, const std::vector<DictationMode>& modes) override;
    std::optional<std::string> hotKeyError() const override { return shortcutError; }
    void start() override {
        ++starts;
        shortcutError = errorAfterStart;
    }
    void stop() override { ++stops; }
    void captureTarget(const AppSettings& settings, bool preserveContext) override;
    std::optional<std::string> targetBundleID() const override { return bundleID; }
    std::optional<std::string> targetSiteHost() const override { return siteHost; }
    std::optional<CapturedContext> consumeContext() override;
    void clearContext() override;
    bool hasFocusedTarget() const override { return focusedTarget; }
    MissingField missingField() const override { return missing; }
    std::optional<std::string> targetAppName() const override { return appName; }
    platform::Task<void> paste(std::string text, bool requireOriginalSelection) override;

    // Script.
    std::optional<CapturedContext> heldContext; // what consumeContext hands out once
    std::optional<std::string> bundleID;
    std::optional<std::string> siteHost;
    std::optional<std::string> shortcutError;           // configure fails with it
    std::optional<std::string> errorAfterStart;         // what start() leaves in hotKeyError()
    std::optional<std::string> pasteFailure;            // paste throws IntegrationError with it
    bool focusedTarget = true;                          // an editable field was focused at the stop
    MissingField missing = MissingField::noApplication; // why not, when focusedTarget is false
    std::optional<std::string> appName;

    // Observed.
    int configurations = 0;
    std::optional<AppSettings> configuredSettings; // of the last configure(), accepted or not
    std::vector<DictationMode> configuredModes;
    int stops = 0;
    int starts = 0;
    int targetCaptures = 0;
    int contextsConsumed = 0;
    int contextClears = 0;
    std::vector<std::string> pasted;
};

class FakeRecordingOverlay final : public RecordingOverlay {
public:
    struct Shown {
        std::string text;
        float level = 0;
        RecordingOverlayStyle style = RecordingOverlayStyle::classic;
        bool message = false; // shown with showMessage
    };
    void show(const std::string& text, float level, RecordingOverlayStyle style) override {
        shown.push_back({text, level, style});
        visible = style != RecordingOverlayStyle::none;
    }
    void showMessage(const std::string& text, RecordingOverlayStyle style) override {
        shown.push_back({text, 0, style, true});
        visible = style != RecordingOverlayStyle::none;
    }
    void hidePanel() override {
        ++hides;
        visible = false;
    }

    std::vector<Shown> shown;
    int hides = 0;
    bool visible = false;
};

class FakeModelReadinessOverlay final : public ModelReadinessOverlay {
public:
    struct Update {
        std::string message;
        bool ready = false;
        friend bool operator==(const Update&, const Update&) = default;
    };
    void update(const std::string& message, bool ready) override { updates.push_back({message, ready}); }
    void hide() override { ++hides; }

    std::vector<Update> updates;
    int hides = 0;
};

class FakeTranscriptCopyOverlay final : public TranscriptCopyOverlay {
public:
    void show(const std::string& text) override { shown.push_back(text); }
    void hide() override { ++hides; }
    std::vector<std::string> shown;
    int hides = 0;
};

class FakeModeSwitcherPanel final : public ModeSwitcherPanel {
public:
    void show(const std::vector<DictationMode>& modes, std::optional<platform::Uuid> selectedID,
              ModeCallback choose, ModeCallback record) override {
        if (modes.empty())
            return;
        shownModes = modes;
        highlighted = selectedID;
        onChoose = std::move(choose);
        onRecord = std::move(record);
        visible = true;
    }
    void hide() override { visible = false; }

    std::vector<DictationMode> shownModes;
    std::optional<platform::Uuid> highlighted;
    ModeCallback onChoose;
    ModeCallback onRecord;
    bool visible = false;
};

// A login item that follows setEnabled, or refuses with a scripted message.
class FakeLoginItemService final : public LoginItemService {
public:
    void setEnabled(bool enabled) override;
    Status status() const override { return reported.value_or(current); }

    Status current = Status::notRegistered;
    std::optional<Status> reported;     // what status() says whatever setEnabled did
    std::optional<std::string> failure; // setEnabled throws ProviderError with it
    std::vector<bool> requests;
};

class FakeSoundControl final : public SoundControlService {
public:
    void start(bool feedback, bool duckOutput) override {
        restore();
        warning.reset();
        if (feedback)
            ++sounds;
        ducked = duckOutput;
        warning = scriptedWarning;
    }
    void restore() override {
        if (ducked)
            ++restores;
        ducked = false;
    }
    std::optional<std::string> lastWarning() const override { return warning; }
    void playSound(std::string_view name) override { played.emplace_back(name); }

    std::optional<std::string> scriptedWarning;
    std::vector<std::string> played; // the named cues, in order
    std::optional<std::string> warning;
    int sounds = 0;
    int restores = 0;
    bool ducked = false;
};

} // namespace vellorquin::doubles
