#pragma once

#include "app/ui/shell/panel.h"
#include "platform/uuid.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace vellorquin {
class AppStore;
struct DictationMode;
} // namespace vellorquin

namespace vellorquin::ui {

class DisclosureGroup;
class PathField;
class ShortcutEditor;

// The card of one dictation mode on the Modes page: its name, the "Use mode" choice and, folded away in
// "Edit workflow", every setting of the mode. Every control edits the mode with the card's id in the store's
// library at once; "Save mode" and "Delete mode" go through the store's settings save.
class ModeCard final : public Panel {
public:
    ModeCard(AppStore& store, const platform::Uuid& id, QWidget* parent = nullptr);

    // Shows the mode as the store holds it now.
    void refresh();
    const platform::Uuid& id() const { return id_; }

    QLabel* iconLabel() const { return icon_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* useButton() const { return use_; }
    DisclosureGroup* editGroup() const { return editGroup_; }
    QPlainTextEdit* instructionEditor() const { return instruction_; }
    QCheckBox* toneToggle() const { return toneToggle_; }
    QWidget* toneRow() const { return toneRow_; }
    QSlider* toneSlider() const { return toneSlider_; }
    QLabel* toneCaption() const { return toneCaption_; }
    QLineEdit* languageField() const { return language_; }
    QComboBox* speechPicker() const { return speechPicker_; }
    QComboBox* rewritePicker() const { return rewritePicker_; }
    DisclosureGroup* overridesGroup() const { return overridesGroup_; }
    QLineEdit* speechModelField() const { return speechModel_; }
    PathField* localModelField() const { return localModel_; }
    QLineEdit* rewriteModelField() const { return rewriteModel_; }
    QLineEdit* appsField() const { return apps_; }
    QLineEdit* sitesField() const { return sites_; }
    QCheckBox* shortcutToggle() const { return shortcutToggle_; }
    ShortcutEditor* shortcutEditor() const { return shortcutEditor_; }
    QCheckBox* autoPasteToggle() const { return autoPaste_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    // The mode in the store's library; nullptr once it is gone.
    const DictationMode* mode() const;
    void edit(const std::function<void(DictationMode&)>& change);
    QLineEdit* textField(const QString& placeholder, std::string DictationMode::*field, QWidget* parent);
    void refreshPickers(const DictationMode& mode);

    AppStore& store_;
    platform::Uuid id_;
    QString iconName_;
    QLabel* icon_;
    QLineEdit* name_;
    QPushButton* use_;
    DisclosureGroup* editGroup_;
    QPlainTextEdit* instruction_;
    QCheckBox* toneToggle_;
    QWidget* toneRow_;
    QSlider* toneSlider_;
    QLabel* toneCaption_;
    QLineEdit* language_;
    QComboBox* speechPicker_;
    QComboBox* rewritePicker_;
    DisclosureGroup* overridesGroup_;
    QLineEdit* speechModel_;
    PathField* localModel_;
    QLineEdit* rewriteModel_;
    QLineEdit* apps_;
    QLineEdit* sites_;
    QCheckBox* shortcutToggle_;
    ShortcutEditor* shortcutEditor_;
    QCheckBox* autoPaste_;
    QPushButton* save_;
    QPushButton* delete_;
    std::vector<std::pair<QLineEdit*, std::string DictationMode::*>> textFields_;
};

} // namespace vellorquin::ui
