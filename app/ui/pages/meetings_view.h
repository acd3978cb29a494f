#pragma once

#include "app/library/transcript_history.h"
#include "app/ui/shell/page_registry.h"

#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class EmptyCard;
class FolderNotShownRow;
class HistoryList;
class HistoryModel;
class HistorySearch;
class LiveMeetingTranslationPanel;
class MeetingSuggestionsView;
class MeetingTranslationControls;
class ProvisionalCaptionsView;
class TranscriptCard;

// The Meetings page: record a meeting from the microphone, the system audio or both, choose the layout of the
// meeting notes, prepare live translation, choose the folder of new meeting recordings and whether audio is
// kept, see meeting suggestions, and browse or search the meeting transcripts. It keeps only the search text;
// everything else is read from the store and every action is a store operation. The meetings are a list that
// paints its rows and brings a real card only over the row hovered or in use, so that the page costs the same
// for ten meetings or thousands.
class MeetingsView final : public QWidget {
public:
    explicit MeetingsView(PageContext& context, QWidget* parent = nullptr);

    // The meetings of the history, in stored order, whose raw text or final text contains the search
    // ignoring letter case; all of them for an empty search (the search is used as typed). Titles are not
    // searched. The entries are the history's own, shared.
    static std::vector<TranscriptHistory::Entry> meetings(const TranscriptHistory& history,
                                                          const QString& search);

    void refresh();

    QComboBox* templatePicker() const { return template_; }
    QComboBox* sourcePicker() const { return source_; }
    QLabel* folderPath() const { return folderPath_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QPushButton* showFolderButton() const { return showFolder_; }
    // Under the folder buttons after no program of the desktop could show the folder: why, and where it is.
    FolderNotShownRow* folderNotShownRow() const { return folderNotShown_; }
    QPushButton* defaultFolderButton() const { return defaultFolder_; }
    QCheckBox* retentionToggle() const { return retain_; }
    QLabel* retentionOffNote() const { return retentionOff_; }
    QLabel* storageWarning() const { return storageWarning_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* recordButton() const { return record_; }
    QPushButton* cancelButton() const { return cancel_; }
    ProvisionalCaptionsView* captions() const { return captions_; }
    MeetingTranslationControls* translationControls() const { return translationControls_; }
    LiveMeetingTranslationPanel* translationPanel() const { return translationPanel_; }
    // The card that frames the translation panel.
    QWidget* translationFrame() const { return translationFrame_; }
    // The meeting suggestions card; null when the program has no calendar or meeting-application sources.
    MeetingSuggestionsView* suggestions() const { return suggestions_; }
    QLineEdit* searchField() const { return search_; }
    EmptyCard* emptyList() const { return empty_; }
    HistoryList* meetingList() const { return list_; }
    // The meetings the list shows now, top to bottom.
    const HistorySearch& shownMeetings() const { return *shown_; }
    // The card of a shown meeting, as hovering its row brings it.
    TranscriptCard* cardAt(int row);

private:
    void save();
    void refreshList();

    AppStore& store_;
    PageContext context_;
    QComboBox* template_;
    QComboBox* source_;
    QLabel* folderPath_;
    QPushButton* chooseFolder_;
    QPushButton* showFolder_;
    FolderNotShownRow* folderNotShown_;
    QPushButton* defaultFolder_;
    QCheckBox* retain_;
    QLabel* retentionOff_;
    QLabel* storageWarning_;
    QPushButton* import_;
    QPushButton* record_;
    QPushButton* cancel_;
    ProvisionalCaptionsView* captions_;
    MeetingTranslationControls* translationControls_;
    LiveMeetingTranslationPanel* translationPanel_;
    QWidget* translationFrame_;
    MeetingSuggestionsView* suggestions_ = nullptr;
    QLineEdit* search_;
    EmptyCard* empty_;
    HistoryModel* meetings_;
    HistorySearch* shown_;
    HistoryList* list_;
};

} // namespace vellorquin::ui
