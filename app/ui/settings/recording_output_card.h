#pragma once

#include "app/library/app_settings.h"
#include "app/ui/shell/page_registry.h"
#include "app/ui/shell/panel.h"

#include <QComboBox>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class ShortcutEditor;

// A picker that asks for its items each time its list opens (the microphones plugged in right now), not on
// every redraw of its page.
class RefreshingPicker final : public QComboBox {
public:
    RefreshingPicker(std::function<void()> beforeOpening, QWidget* parent = nullptr);
    void showPopup() override;

private:
    std::function<void()> beforeOpening_;
};

// The "Recording & output" card of the Configuration page: appearance, language, pasting, the recording
// indicator, the microphone, live captions, the shortcuts and the mouse button with their check, context
// options, the shortcut registration problem with its retry, and what auto-paste needs while the desktop's
// assistive technologies are off (following their switch as the desktop announces it). Every control but the
// login toggle records a pending edit in the store (AppStore::editSettings) and shows the settings as edited;
// "Save settings" saves and applies them.
class RecordingOutputCard final : public Panel {
public:
    RecordingOutputCard(PageContext& context, QWidget* parent = nullptr);

    // Shows the store's settings again, keeping focus and cursor where the user is.
    void refresh();
    // Reads the microphone list again (done when the page opens and when the picker opens).
    void readMicrophones();

    // "System", "Light" and "Dark", exclusive; none is checked for a stored value other than the three.
    QPushButton* appearanceButton(int index) const { return appearance_[index]; }
    QLineEdit* languageField() const { return language_; }
    QCheckBox* autoPasteToggle() const { return autoPaste_; }
    QComboBox* indicatorPicker() const { return indicator_; }
    RefreshingPicker* microphonePicker() const { return microphone_; }
    QCheckBox* liveCaptionsToggle() const { return liveCaptions_; }
    QComboBox* captionEnginePicker() const { return captionEngine_; }
    QLabel* captionEngineText() const { return captionText_; }
    ShortcutEditor* toggleEditor() const { return toggle_; }
    ShortcutEditor* holdEditor() const { return hold_; }
    ShortcutEditor* workflowEditor() const { return workflow_; }
    QCheckBox* switcherToggle() const { return switcherToggle_; }
    // Shown only while a mode switcher shortcut is set.
    ShortcutEditor* switcherEditor() const { return switcher_; }
    QComboBox* mouseButtonPicker() const { return mouseButton_; }
    QComboBox* mouseGesturePicker() const { return mouseGesture_; }
    // Shown only while the edited shortcuts have a problem.
    QLabel* shortcutWarning() const { return shortcutWarning_; }
    QCheckBox* learnCorrectionsToggle() const { return learnCorrections_; }
    QCheckBox* recentClipboardToggle() const { return recentClipboard_; }
    QCheckBox* focusedTextToggle() const { return focusedText_; }
    QCheckBox* selectedTextToggle() const { return selectedText_; }
    // Shows the stored setting; a change registers or removes the login item at once.
    QCheckBox* launchAtLoginToggle() const { return launchAtLogin_; }
    QLabel* loginStatusText() const { return loginStatus_; }
    // Shown only while the desktop integration reports a shortcut registration problem.
    QWidget* hotKeyErrorRow() const { return hotKeyErrorRow_; }
    QLabel* hotKeyErrorText() const { return hotKeyError_; }
    QPushButton* retryButton() const { return retry_; }
    // What auto-paste needs; shown only once the desktop has said that its assistive technologies are off.
    QLabel* accessibilityAdvice() const { return accessibilityAdvice_; }
    // Shown with the advice when the desktop has accessibility settings to open.
    QPushButton* accessibilityButton() const { return accessibility_; }

private:
    // A pending edit of the setting named `field`.
    void change(const char* field, std::function<void(AppSettings&)> edit);
    void refreshAccessibility();

    PageContext& context_;
    AppStore& store_;
    QPushButton* appearance_[3];
    QLineEdit* language_;
    QCheckBox* autoPaste_;
    QComboBox* indicator_;
    RefreshingPicker* microphone_;
    std::vector<AudioInputDevice> devices_;
    QCheckBox* liveCaptions_;
    QComboBox* captionEngine_;
    QLabel* captionText_;
    ShortcutEditor* toggle_;
    ShortcutEditor* hold_;
    ShortcutEditor* workflow_;
    QCheckBox* switcherToggle_;
    ShortcutEditor* switcher_;
    QComboBox* mouseButton_;
    QComboBox* mouseGesture_;
    QLabel* shortcutWarning_;
    QCheckBox* learnCorrections_;
    QCheckBox* recentClipboard_;
    QCheckBox* focusedText_;
    QCheckBox* selectedText_;
    QCheckBox* launchAtLogin_;
    QLabel* loginStatus_;
    QWidget* hotKeyErrorRow_;
    QLabel* hotKeyError_;
    QPushButton* retry_;
    QLabel* accessibilityAdvice_;
    QPushButton* accessibility_;
    std::shared_ptr<void> assistiveTechnologiesWatch_;
};

} // namespace vellorquin::ui
