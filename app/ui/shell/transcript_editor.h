#pragma once

#include "app/library/correction_learning.h"
#include "app/library/transcript.h"

#include <QDialog>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class SteadyFocus;

// The sheet in which the user edits the final text of a saved history entry. With "Review vocabulary
// corrections" on, word replacements that also occur in the recognised text are offered for review before
// saving; only the selected ones enter the vocabulary, and the text is saved in either case. The store does
// the saving; the sheet keeps only the text being edited, which stays as typed when a save is refused. Save,
// disabled while the store works, keeps the keyboard focus meanwhile (SteadyFocus).
class TranscriptEditor final : public QDialog {
public:
    TranscriptEditor(AppStore& store, Transcript entry, QWidget* parent = nullptr);

    void refresh();
    // Runs the save button's action.
    void save();

    bool reviewing() const { return reviewing_; }
    const std::vector<CorrectionSuggestion>& suggestions() const { return suggestions_; }
    QLabel* title() const { return title_; }
    QPlainTextEdit* editor() const { return editor_; }
    QCheckBox* learnToggle() const { return learn_; }
    // One toggle per proposal of the review step, in list order.
    const std::vector<QCheckBox*>& suggestionToggles() const { return toggles_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* saveButton() const { return save_; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void showReview();
    void showEditing();

    AppStore& store_;
    const Transcript entry_;
    bool reviewing_ = false;
    std::vector<CorrectionSuggestion> suggestions_;
    std::set<std::string> selected_; // identities of the selected proposals
    QLabel* title_;
    QStackedWidget* steps_;
    QPlainTextEdit* editor_;
    QCheckBox* learn_;
    QVBoxLayout* list_;
    std::vector<QCheckBox*> toggles_;
    QPushButton* cancel_;
    QPushButton* back_;
    QPushButton* save_;
    SteadyFocus* steadyFocus_;
};

} // namespace vellorquin::ui
