#pragma once

#include "app/library/app_settings.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// How new dictations become text: Accurate (the whole recording goes to the selected model after Stop) or
// Live (an on-device recogniser writes while the user speaks), the live engine, and the controls that keep
// the local whisper model loaded. Every control edits a setting of the store's library and saves the whole
// library at once; a successful save lets the store load or release the resident recogniser to match.
class DictationSpeedPicker final : public QWidget {
public:
    explicit DictationSpeedPicker(AppStore& store, QWidget* parent = nullptr);

    void refresh();

    QPushButton* accurateButton() const { return accurate_; }
    QPushButton* liveButton() const { return live_; }
    QWidget* engineRow() const { return engineRow_; }
    QComboBox* engine() const { return engine_; }
    QLabel* explanation() const { return explanation_; }
    QWidget* warmGroup() const { return warmGroup_; }
    QCheckBox* warmToggle() const { return warm_; }
    QLabel* warmState() const { return state_; }
    QPushButton* warmNowButton() const { return warmNow_; }
    QPushButton* releaseButton() const { return release_; }
    QLabel* timing() const { return timing_; }

private:
    void change(const std::function<void(AppSettings&)>& edit);

    AppStore& store_;
    QPushButton* accurate_;
    QPushButton* live_;
    QWidget* engineRow_;
    QComboBox* engine_;
    QLabel* explanation_;
    QWidget* warmGroup_;
    QCheckBox* warm_;
    QLabel* state_;
    QPushButton* warmNow_;
    QPushButton* release_;
    QLabel* timing_;
};

} // namespace vellorquin::ui
