#pragma once

#include "app/library/transcript.h"
#include "app/library/transcript_history.h"
#include "app/ui/shell/page_registry.h"

#include <QString>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class DictationSpeedPicker;
class EmptyCard;
class HistoryList;
class HistoryModel;
class HistorySearch;
class Panel;
class ProvisionalCaptionsView;
class StatisticsView;
class TranscriptCard;

// The Home page: start a dictation without a shortcut, choose the mode and the dictation speed, watch the
// provisional text while speaking, copy the latest transcript, see the usage statistics and browse or search
// the history of dictations. It keeps only the search text; everything else is read from the store and every
// action is a store operation. The advice for pasting into other programs is shown while the desktop's
// assistive technologies are off, following their switch as the desktop announces its changes.
class HomeView final : public QWidget {
public:
    explicit HomeView(PageContext& context, QWidget* parent = nullptr);

    // The entries the history list shows for a search text: every entry that is not a meeting, in stored
    // order, whose text, raw text or title contains the search text ignoring letter case (accents count). An
    // empty search keeps every such entry; the search is used as typed, without trimming.
    static std::vector<Transcript> visibleEntries(const TranscriptHistory& history, const QString& search);

    void refresh();

    QLabel* heading() const { return heading_; }
    DictationSpeedPicker* speedPicker() const { return speed_; }
    QPushButton* accessibilityButton() const { return accessibility_; }
    QWidget* accessibilityRow() const { return accessibilityRow_; }
    QComboBox* modePicker() const { return modes_; }
    QLabel* elapsedTime() const { return elapsed_; }
    QPushButton* recordButton() const { return record_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* shortcutLine() const { return shortcuts_; }
    QPushButton* importButton() const { return import_; }
    QWidget* shortcutWarning() const { return warning_; }
    QLabel* shortcutWarningText() const { return warningText_; }
    ProvisionalCaptionsView* captions() const { return captions_; }
    Panel* latestCard() const { return latest_; }
    QLabel* latestText() const { return latestText_; }
    QPushButton* copyLatestButton() const { return copyLatest_; }
    StatisticsView* statistics() const { return statistics_; }
    QLineEdit* searchField() const { return search_; }
    EmptyCard* emptyHistory() const { return empty_; }
    HistoryList* historyList() const { return list_; }
    // The entries the history list shows now, top to bottom.
    const HistorySearch& shownHistory() const { return *shown_; }
    // The card of a shown entry, as hovering its row brings it.
    TranscriptCard* cardAt(int row);

private:
    void refreshModes();
    void refreshHistory();

    AppStore& store_;
    PageContext context_;
    QLabel* heading_;
    DictationSpeedPicker* speed_;
    QWidget* accessibilityRow_;
    QPushButton* accessibility_;
    std::shared_ptr<void> assistiveTechnologiesWatch_; // none without an X display
    QComboBox* modes_;
    QLabel* elapsed_;
    QPushButton* record_;
    QPushButton* cancel_;
    QLabel* shortcuts_;
    QPushButton* import_;
    QWidget* warning_;
    QLabel* warningText_;
    ProvisionalCaptionsView* captions_;
    Panel* latest_;
    QLabel* latestText_;
    QPushButton* copyLatest_;
    StatisticsView* statistics_;
    QLineEdit* search_;
    EmptyCard* empty_;
    HistoryModel* history_;
    HistorySearch* shown_;
    HistoryList* list_;
};

} // namespace vellorquin::ui
