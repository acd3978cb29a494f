#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vellorquin {
class AppStore;
class LiveMeetingTranslation;
} // namespace vellorquin

namespace vellorquin::ui {

// Turns live meeting translation on or off, chooses its engine and the From and To languages (saved in the
// library at once) and prepares them before a meeting. Everything is disabled while the store is busy.
class MeetingTranslationControls final : public QWidget {
public:
    MeetingTranslationControls(AppStore& store, LiveMeetingTranslation& service, QWidget* parent = nullptr);

    void refresh();

    QCheckBox* toggle() const { return toggle_; }
    QComboBox* enginePicker() const { return engine_; }
    QComboBox* fromPicker() const { return from_; }
    QComboBox* toPicker() const { return to_; }
    QPushButton* prepareButton() const { return prepare_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* status() const { return status_; }
    QLabel* error() const { return error_; }

private:
    void fillLanguages(QComboBox& picker, const std::string& selection);
    void languageChosen(QComboBox& picker, bool from);
    void saveAfterChange();
    void prepareLanguages();

    AppStore& store_;
    LiveMeetingTranslation& service_;
    QCheckBox* toggle_;
    QWidget* details_;
    QComboBox* engine_;
    QComboBox* from_;
    QComboBox* to_;
    QPushButton* prepare_;
    QLabel* explanation_;
    QLabel* status_;
    QLabel* error_;
};

// The provisional translation of recent speech: the caption it was made from, the translation, the
// controller's status and its error. The page frames it.
class LiveMeetingTranslationPanel final : public QWidget {
public:
    explicit LiveMeetingTranslationPanel(LiveMeetingTranslation& service, QWidget* parent = nullptr);

    void refresh();

    QLabel* original() const { return original_; }
    QLabel* translated() const { return translated_; }
    QLabel* status() const { return status_; }
    QLabel* error() const { return error_; }

private:
    LiveMeetingTranslation& service_;
    QLabel* original_;
    QLabel* translated_;
    QLabel* status_;
    QLabel* error_;
};

} // namespace vellorquin::ui
