#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vellorquin::ui {

class Panel;

// The Sound page: whether recordings play their start, stop and cancel sounds and lower the speaker output,
// the sound control's warning from the last recording start, and "Save sound settings". The toggles change
// the in-memory settings at once (the next recording uses them); the button saves the whole library. The
// card is disabled while the store is busy.
class SoundSettingsView final : public QWidget {
public:
    explicit SoundSettingsView(PageContext& context, QWidget* parent = nullptr);

    Panel* card() const { return card_; }
    QCheckBox* soundFeedbackToggle() const { return feedback_; }
    QCheckBox* duckOutputToggle() const { return duck_; }
    // The warning's row, shown only while the store holds a sound warning, and its text.
    QWidget* warningRow() const { return warningRow_; }
    QLabel* warningText() const { return warning_; }
    QPushButton* saveButton() const { return save_; }

private:
    void refresh();

    AppStore& store_;
    Panel* card_;
    QCheckBox* feedback_;
    QCheckBox* duck_;
    QWidget* warningRow_;
    QLabel* warning_;
    QPushButton* save_;
};

} // namespace vellorquin::ui
