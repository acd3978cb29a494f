#pragma once

#include "app/library/transcript.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/transcript_editor.h"

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class DisclosureGroup;

// The card of one history entry: title, date and mode, the final text (three lines while collapsed), and on
// demand the recognised text, the timestamped segments and, for a meeting, questions about it. It offers
// every operation on a saved entry (copy, export, edit, apply the selected mode, delete, play, transcribe
// again) as a call on the store, and disables those that would start more work while the store is busy. It
// shows the entry it was last handed; the list that draws it hands in the entry again when the history
// changes. Collapsed, its body holds only the start of a long text, as much as can reach the lines shown.
class TranscriptCard final : public Panel {
public:
    using Copy = std::function<void(const std::string&)>;

    TranscriptCard(AppStore& store, Copy copy, Transcript entry, QWidget* parent = nullptr);

    const Transcript& entry() const { return entry_; }
    void setEntry(Transcript entry);
    void refresh();

    bool expanded() const { return expanded_; }
    QLabel* titleText() const { return title_; }
    QLabel* metaText() const { return meta_; }
    QToolButton* expandButton() const { return expand_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* menuButton() const { return menu_; }
    QAction* editAction() const { return edit_; }
    QAction* applyModeAction() const { return applyMode_; }
    QAction* deleteAction() const { return delete_; }
    QLabel* bodyText() const { return body_; }
    QWidget* awaitingNotice() const { return notice_; }
    DisclosureGroup* originalGroup() const { return original_; }
    DisclosureGroup* segmentsGroup() const { return segments_; }
    // The segment rows as shown: start time and line.
    std::vector<std::pair<QString, QString>> segmentRows() const;
    QWidget* questionArea() const { return questions_; }
    QLineEdit* questionField() const { return question_; }
    QPushButton* askButton() const { return ask_; }
    QLabel* answerText() const { return answer_; }
    QPushButton* copyAnswerButton() const { return copyAnswer_; }
    QPushButton* regenerateButton() const { return regenerate_; }
    QWidget* audioRow() const { return audio_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* transcribeAgainButton() const { return again_; }
    QLabel* durationText() const { return duration_; }

    // The presentations open now; nullptr when closed.
    QMessageBox* deleteConfirmation() const { return confirmDelete_; }
    QMessageBox* replaceConfirmation() const { return confirmRetry_; }
    TranscriptEditor* editor() const { return editor_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Shows the final text in the body: whole when expanded; collapsed, only as much as can reach its lines
    // at the card's width.
    void showBody();
    void buildSegments();
    void askToDelete();
    void askToReplace();
    void openEditor();

    AppStore& store_;
    Copy copyText_;
    Transcript entry_;
    bool expanded_ = false;
    int bodyWidth_ = -1; // the card's width when the body's text was set
    QLabel* title_;
    QLabel* meta_;
    QToolButton* expand_;
    QToolButton* copy_;
    QToolButton* export_;
    QToolButton* menu_;
    QAction* edit_;
    QAction* applyMode_;
    QAction* delete_;
    QLabel* body_;
    QWidget* notice_;
    DisclosureGroup* original_;
    QLabel* originalText_;
    DisclosureGroup* segments_;
    QVBoxLayout* segmentList_;
    std::vector<std::pair<QLabel*, QLabel*>> segmentLabels_;
    std::optional<std::vector<TranscriptionSegment>> shownSegments_;
    QWidget* questions_;
    QLineEdit* question_;
    QPushButton* ask_;
    QLabel* answer_;
    QPushButton* copyAnswer_;
    QPushButton* regenerate_;
    QWidget* audio_;
    QPushButton* play_;
    QPushButton* again_;
    QLabel* duration_;
    QWidget* ring_; // the card's focus ring
    QPointer<QMessageBox> confirmDelete_;
    QPointer<QMessageBox> confirmRetry_;
    QPointer<TranscriptEditor> editor_;
};

} // namespace vellorquin::ui
