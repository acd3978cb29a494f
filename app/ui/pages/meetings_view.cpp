#include "app/ui/pages/meetings_view.h"

#include "app/core/app_store.h"
#include "app/library/meeting_template.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/folder_not_shown_row.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/meeting_suggestions_view.h"
#include "app/ui/shell/meeting_translation_controls.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/provisional_captions_view.h"
#include "app/ui/shell/steady_controls.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/ui_style.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

constexpr std::pair<MeetingAudioSource, const char*> kSources[] = {
    {MeetingAudioSource::microphone, "Microphone"},
    {MeetingAudioSource::system, "System audio"},
    {MeetingAudioSource::mixed, "Microphone + system audio"},
};

// The record button's captions.
const QString kRecord = QStringLiteral("Record meeting");
const QString kFinish = QStringLiteral("Finish recording");
const QString kPreparingAudio = QStringLiteral("Preparing audio…");

// A heading with its symbol in front, as the page's sections show them.
QWidget* symbolHeading(const QString& symbol, const QString& text, TextStyle style, bool semibold,
                       QWidget* parent) {
    auto* heading = new QWidget(parent);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QLabel(heading);
    const QFont font = ui::font(style, semibold);
    icon->setPixmap(symbolPixmap(symbol, QFontMetrics(font).height(),
                                 heading->palette().color(QPalette::Text), heading->devicePixelRatioF()));
    row->addWidget(icon);
    auto* label = new QLabel(text, heading);
    label->setFont(font);
    row->addWidget(label, 1);
    return heading;
}

} // namespace

std::vector<TranscriptHistory::Entry> MeetingsView::meetings(const TranscriptHistory& history,
                                                             const QString& search) {
    std::vector<TranscriptHistory::Entry> result;
    for (auto entry = history.begin(); entry != history.end(); ++entry)
        if (entry->isMeeting && historyEntryMatches(*entry, search, HistoryKind::meetings))
            result.push_back(entry.entry());
    return result;
}

MeetingsView::MeetingsView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store), context_(context) {
    // Everything above the meetings is the meeting list's header: the list scrolls the whole page under one
    // scroll bar, and the page fills the window around it.
    auto* header = new QWidget(this);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto* card = new Panel(this);
    card->content().setAlignment(Qt::AlignTop);
    card->add(symbolHeading(QStringLiteral("person.2.wave.2"), QStringLiteral("Meeting notes"),
                            TextStyle::title2, true, card));
    card->add(
        textLabel(QStringLiteral("Record meeting audio, then transcribe it. Configure a language model to "
                                 "also generate a summary, decisions and action items."),
                  TextStyle::body, true, card));

    auto* pickers = new QFormLayout;
    template_ = new QComboBox(card);
    for (MeetingTemplate meetingTemplate : allMeetingTemplates)
        template_->addItem(platform::qtText(displayName(meetingTemplate)),
                           platform::qtText(platform::toString(meetingTemplate)));
    pickers->addRow(QStringLiteral("Notes template"), template_);
    source_ = new QComboBox(card);
    for (const auto& [source, title] : kSources)
        source_->addItem(QString::fromUtf8(title), platform::qtText(platform::toString(source)));
    pickers->addRow(QStringLiteral("Audio source"), source_);
    card->addLayout(pickers);
    connect(template_, &QComboBox::activated, this, [this](int index) {
        const std::string value = template_->itemData(index).toString().toStdString();
        store_.updateLibrary([&value](LibraryState& library) { library.settings.meetingTemplate = value; });
        save();
    });
    connect(source_, &QComboBox::activated, this, [this](int index) {
        const auto value =
            platform::fromString<MeetingAudioSource>(source_->itemData(index).toString().toStdString());
        if (!value)
            return;
        store_.updateLibrary([value](LibraryState& library) { library.settings.meetingSource = *value; });
        save();
    });

    card->add(textLabel(
        QStringLiteral(
            "The full meeting is transcribed after Stop; optional provisional captions preview recent "
            "audio during recording. Speaker labels come from provider timestamps or the optional "
            "offline speaker model. Labels are anonymous and require review, especially overlapping "
            "speech."),
        TextStyle::caption, true, card));
    translationControls_ = new MeetingTranslationControls(store_, store_.meetingTranslation(), card);
    card->add(translationControls_);

    // Recordings folder.
    auto* folder = new QWidget(card);
    auto* folderLayout = new QVBoxLayout(folder);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(8);
    folderLayout->addWidget(symbolHeading(QStringLiteral("folder"),
                                          QStringLiteral("Meeting recordings folder"), TextStyle::headline,
                                          false, folder));
    folderPath_ = textLabel(QString(), TextStyle::caption, true, folder);
    makeSelectable(*folderPath_);
    folderLayout->addWidget(folderPath_);
    auto* folderButtons = new QHBoxLayout;
    chooseFolder_ = new QPushButton(QStringLiteral("Choose folder…"), folder);
    showFolder_ = new QPushButton(
        QStringLiteral("Show in %1").arg(platform::qtText(platform_words::kFileManager)), folder);
    defaultFolder_ = new QPushButton(QStringLiteral("Use default folder"), folder);
    folderButtons->addWidget(chooseFolder_);
    folderButtons->addWidget(showFolder_);
    folderButtons->addWidget(defaultFolder_);
    folderButtons->addStretch();
    folderLayout->addLayout(folderButtons);
    folderNotShown_ = new FolderNotShownRow(QStringLiteral("the meeting recordings folder"), folder);
    folderLayout->addWidget(folderNotShown_);
    // A folder chosen anew makes the word about the one that could not be shown stale.
    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        folderNotShown_->hide();
        store_.chooseMeetingRecordingsFolder();
    });
    connect(defaultFolder_, &QPushButton::clicked, this, [this] {
        folderNotShown_->hide();
        store_.resetMeetingRecordingsFolder();
    });
    connect(showFolder_, &QPushButton::clicked, this, [this] {
        const RecordingStorage& storage = store_.recordingStorage();
        folderNotShown_->showFolder(context_.openURL,
                                    storage.state().meetingDirectory
                                        ? std::filesystem::path(*storage.state().meetingDirectory)
                                        : storage.defaultDirectory());
    });
    folderLayout->addWidget(textLabel(
        QStringLiteral(
            "Applies to new meeting audio files. Existing recordings stay in their current folders. "
            "History remains in Lumaret; configured audio retention still applies."),
        TextStyle::caption, true, folder));
    retain_ =
        new QCheckBox(QStringLiteral("Keep audio after successful transcription (all recordings)"), folder);
    folderLayout->addWidget(retain_);
    connect(retain_, &QCheckBox::clicked, this, [this](bool on) {
        store_.updateLibrary([on](LibraryState& library) { library.settings.retainAudio = on; });
        save();
    });
    retentionOff_ =
        textLabel(QStringLiteral("Audio retention is off: successful recordings are removed after "
                                 "transcription. Failed recordings remain available for retry."),
                  TextStyle::caption, true, folder);
    folderLayout->addWidget(retentionOff_);
    storageWarning_ = warningLabel(QString(), folder);
    folderLayout->addWidget(storageWarning_);
    card->add(folder);

    auto* recordRow = new QHBoxLayout;
    import_ = new QPushButton(QStringLiteral("Import meeting recording…"), card);
    recordRow->addWidget(import_);
    recordRow->addStretch();
    // The record button stays where it was clicked while Cancel comes and goes and its caption changes: a
    // second click there finishes the meeting, never throws it away.
    record_ = new SteadyButton({kRecord, kFinish, kPreparingAudio}, card);
    makeProminent(*record_);
    recordRow->addWidget(record_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), card);
    keepPlaceWhenHidden(*cancel_);
    recordRow->addWidget(cancel_);
    card->addLayout(recordRow);
    connect(import_, &QPushButton::clicked, this, [this] { store_.importAudio(true); });
    connect(record_, &QPushButton::clicked, this,
            [this] { store_.toggleRecording(true, std::nullopt, std::nullopt, false); });
    connect(cancel_, &QPushButton::clicked, this, [this] { store_.cancel(); });
    layout->addWidget(card);

    captions_ = new ProvisionalCaptionsView(store_, this);
    layout->addWidget(captions_);
    auto* translationCard = new Panel(this);
    translationPanel_ = new LiveMeetingTranslationPanel(store_.meetingTranslation(), translationCard);
    translationCard->add(translationPanel_);
    translationFrame_ = translationCard;
    layout->addWidget(translationCard);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search meeting transcripts"));
    search_->setAccessibleName(search_->placeholderText()); // a hint is no name: it is gone once typed over
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);

    if (context_.makeCalendarMeetings && context_.makeMeetingAppDetector) {
        suggestions_ = new MeetingSuggestionsView(store_, context_.makeCalendarMeetings(),
                                                  context_.makeMeetingAppDetector(), context_.openURL, this);
        layout->addWidget(suggestions_);
    }

    empty_ = new EmptyCard(
        QStringLiteral("person.2"), QStringLiteral("Your meeting library"),
        QStringLiteral("Completed transcripts and recordings awaiting a retry appear here."), this);
    layout->addWidget(empty_);
    // The meetings follow the store by themselves, row by row; the page only says whether any row is shown.
    meetings_ = new HistoryModel(store_, HistoryKind::meetings, this);
    shown_ = new HistorySearch(*meetings_, this);
    list_ = new HistoryList(store_, context_.copy, *shown_, this);
    list_->fillPage(*this, header);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        shown_->setSearch(text);
        refreshList();
    });
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(shown_, signal, this, [this] { refreshList(); });
    connect(shown_, &QAbstractItemModel::modelReset, this, [this] { refreshList(); });
    refreshList();

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void MeetingsView::save() {
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

void MeetingsView::refresh() {
    const bool busy = store_.busy();
    const AppSettings& settings = store_.library().settings;
    // A stored template that is none of the four leaves the picker without a selection.
    template_->setCurrentIndex(template_->findData(platform::qtText(settings.meetingTemplate)));
    source_->setCurrentIndex(source_->findData(platform::qtText(platform::toString(settings.meetingSource))));
    source_->setEnabled(!busy);

    folderPath_->setText(platform::qtText(store_.meetingRecordingsPath()));
    chooseFolder_->setEnabled(!busy);
    showFolder_->setEnabled(!busy);
    defaultFolder_->setEnabled(!busy && store_.recordingStorage().state().meetingDirectory.has_value());
    retain_->setChecked(settings.retainAudio);
    retain_->setEnabled(!busy);
    retentionOff_->setVisible(!settings.retainAudio);
    const std::optional<std::string>& warning = store_.recordingStorage().warning();
    storageWarning_->setVisible(warning.has_value());
    storageWarning_->setText(warning ? platform::qtText(*warning) : QString());

    import_->setEnabled(!busy);
    record_->setText(store_.isStarting() ? kPreparingAudio : store_.isRecording() ? kFinish : kRecord);
    record_->setEnabled(store_.canToggleRecording());
    cancel_->setVisible(busy && !store_.isTerminating()); // the quit owns the capture: nothing to cancel

    captions_->setVisible(store_.isRecording() && (settings.liveCaptions || settings.meetingLiveTranslation));
    translationFrame_->setVisible(settings.meetingLiveTranslation);
    translationPanel_->refresh();
}

void MeetingsView::refreshList() {
    empty_->setVisible(shown_->rowCount() == 0);
}

TranscriptCard* MeetingsView::cardAt(int row) {
    return list_->cardAt(row);
}

} // namespace vellorquin::ui
