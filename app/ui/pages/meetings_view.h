#pragma once

#include "app/library/transcript.h"
#include "app/library/transcript_history.h"
#include "app/ui/shell/keyed_cards.h"
#include "app/ui/shell/page_registry.h"

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class EmptyCard;
class LiveMeetingTranslationPanel;
class MeetingSuggestionsView;
class MeetingTranslationControls;
class ProvisionalCaptionsView;
class TranscriptCard;

// The Meetings page: record a meeting from the microphone, the system audio or both, choose the layout of the
// meeting notes, prepare live translation, choose the folder of new meeting recordings and whether audio is
// kept, see meeting suggestions, and browse or search the meeting transcripts. It keeps only the search text;
// everything else is read from the store and every action is a store operation.
class MeetingsView final : public QWidget {
public:
    explicit MeetingsView(PageContext& context, QWidget* parent = nullptr);

    // The meetings of the history, in stored order, whose raw text or final text contains the search
    // ignoring letter case; all of them for an empty search (the search is used as typed). Titles are not
    // searched.
    static std::vector<Transcript> meetings(const TranscriptHistory& history, const QString& search);

    void refresh();

    QComboBox* templatePicker() const { return template_; }
    QComboBox* sourcePicker() const { return source_; }
    QLabel* folderPath() const { return folderPath_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QPushButton* showFolderButton() const { return showFolder_; }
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
    // The cards of the meeting list, top to bottom.
    std::vector<TranscriptCard*> cards() const;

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
    std::unique_ptr<KeyedCards<TranscriptCard>> cards_;
    std::optional<std::pair<TranscriptHistory, QString>> filtered_; // what the list was last built from
};

} // namespace vellorquin::ui
