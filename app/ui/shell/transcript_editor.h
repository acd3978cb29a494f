#pragma once

#include "app/core/unsaved_drafts.h"
#include "app/library/correction_learning.h"
#include "app/library/transcript.h"

#include <QDialog>
#include <QPointer>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QMessageBox;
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
// disabled while the store works, keeps the keyboard focus meanwhile (SteadyFocus). Tab leaves the text field
// as it leaves any other. While the text differs from the entry's, a quit the user asks for warns that it is
// not saved (the sheet reports it among the store's unsaved drafts), and Escape, Cancel or closing the sheet
// first ask whether to discard it.
class TranscriptEditor final : public QDialog {
public:
    TranscriptEditor(AppStore& store, Transcript entry, QWidget* parent = nullptr);
    ~TranscriptEditor() override;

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
    // The question whether to discard the typed text, while it is open.
    QMessageBox* discardConfirmation() const { return discard_; }

    // Closes the sheet, once the user has agreed to discard what was typed, if anything.
    void reject() override;
    // Closes the sheet and gives the keyboard back to the window it was opened over.
    void done(int result) override;

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void showReview();
    void showEditing();
    // Whether the text differs from the entry's as the library holds it now.
    bool holdsTypedText() const;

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
    QPointer<QMessageBox> discard_;
    UnsavedDrafts::Id reported_;
};

} // namespace vellorquin::ui
