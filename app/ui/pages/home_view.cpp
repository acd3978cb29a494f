#include "app/ui/pages/home_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/pages/statistics_view.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/history_formats.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/provisional_captions_view.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/steady_controls.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

// The platform's title-3 text: between title-2 and the body.
QFont title3() {
    QFont result = ui::font(TextStyle::body, true);
    result.setPixelSize(15);
    return result;
}

// The record button's captions.
const QString kStart = QStringLiteral("Start recording");
const QString kStop = QStringLiteral("Stop recording");
const QString kPreparing = QStringLiteral("Preparing…");

} // namespace

std::vector<Transcript> HomeView::visibleEntries(const TranscriptHistory& history, const QString& search) {
    std::vector<Transcript> visible;
    for (const Transcript& entry : history)
        if (!entry.isMeeting && historyEntryMatches(entry, search)) // meetings belong to the Meetings page
            visible.push_back(entry);
    return visible;
}

HomeView::HomeView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store), context_(context) {
    // Everything above the history is the history list's header: the list scrolls the whole page under one
    // scroll bar, and the page fills the window around it.
    auto* header = new QWidget(this);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);

    // The recording card.
    auto* recording = new Panel(this);
    recording->content().setAlignment(Qt::AlignTop); // texts wrap at the card's edge
    auto* headingRow = new QHBoxLayout;
    auto* headingText = new QVBoxLayout;
    headingText->setSpacing(7);
    heading_ = textLabel(QString(), TextStyle::title2, false, recording);
    heading_->setFont(ui::font(TextStyle::title2, true));
    headingText->addWidget(heading_);
    headingText->addWidget(
        textLabel(QStringLiteral("Use a global shortcut in a text field, or record here to review and copy."),
                  TextStyle::body, true, recording));
    headingRow->addLayout(headingText, 1);
    auto* waveform = new QLabel(recording);
    waveform->setPixmap(symbolPixmap(QStringLiteral("waveform"), 38, mint(), devicePixelRatioF()));
    headingRow->addWidget(waveform, 0, Qt::AlignTop);
    recording->addLayout(headingRow);

    speed_ = new DictationSpeedPicker(store_, recording);
    recording->add(speed_);

    // Pasting into other programs: what it needs, and the button to the desktop's settings when a settings
    // program can open them. Shown only once the desktop has said that its assistive technologies are off;
    // without an X display there is no pasting, so no advice for it.
    accessibilityRow_ = new QWidget(recording);
    auto* accessibilityRow = new QHBoxLayout(accessibilityRow_);
    accessibilityRow->setContentsMargins(0, 0, 0, 0);
    accessibilityRow->setSpacing(12);
    accessibility_ =
        new QPushButton(QStringLiteral("Enable Accessibility for auto-paste…"), accessibilityRow_);
    accessibility_->setIcon(
        symbolIcon(QStringLiteral("hand.point.up.left.fill"), palette().color(QPalette::ButtonText)));
    accessibility_->setVisible(context_.setupDestination.canOpen(QStringLiteral("Accessibility")));
    accessibilityRow->addWidget(accessibility_, 0, Qt::AlignTop);
    accessibilityRow->addWidget(
        textLabel(QStringLiteral("Turn on %1 in %2. Then place your cursor in another app and use the "
                                 "recording shortcut.")
                      .arg(platform::qtText(platform_words::kAccessibilityAccess),
                           platform::qtText(platform_words::kAccessibilitySettings)),
                  TextStyle::caption, true, accessibilityRow_),
        1, Qt::AlignTop);
    accessibilityRow_->setVisible(false);
    if (context_.x11Session && context_.assistiveTechnologies) {
        const auto follow = [this] {
            accessibilityRow_->setVisible(context_.assistiveTechnologies->enabled() == false);
        };
        assistiveTechnologiesWatch_ = context_.assistiveTechnologies->observeChanges(follow);
        follow();
    }
    recording->add(accessibilityRow_);
    connect(accessibility_, &QPushButton::clicked, this,
            [this] { context_.setupDestination.open(QStringLiteral("Accessibility")); });

    auto* recordRow = new QHBoxLayout;
    auto* modeLabel = new QLabel(QStringLiteral("Mode"), recording);
    recordRow->addWidget(modeLabel);
    modes_ = new QComboBox(recording);
    modeLabel->setBuddy(modes_); // what names the picker, which is otherwise named by its choice
    modes_->setMaximumWidth(270);
    modes_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    recordRow->addWidget(modes_);
    recordRow->addStretch();
    // The record button stays where it was clicked while Cancel and the time come and go and its caption
    // changes: a second click there stops the recording, never cancels it.
    elapsed_ = new QLabel(recording);
    elapsed_->setFont(ui::font(TextStyle::body));
    keepPlaceWhenHidden(*elapsed_);
    recordRow->addWidget(elapsed_);
    record_ = new SteadyButton({kStart, kStop, kPreparing}, recording);
    makeProminent(*record_);
    recordRow->addWidget(record_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), recording);
    keepPlaceWhenHidden(*cancel_);
    recordRow->addWidget(cancel_);
    recording->addLayout(recordRow);
    connect(modes_, &QComboBox::activated, this, [this](int index) {
        if (const auto id = platform::Uuid::parse(modes_->itemData(index).toString().toStdString()))
            store_.chooseMode(*id);
        refresh(); // a refused choice shows the selected mode again
    });
    connect(record_, &QPushButton::clicked, this,
            [this] { store_.toggleRecording(false, std::nullopt, std::nullopt, false); });
    connect(cancel_, &QPushButton::clicked, this, [this] { store_.cancel(); });

    recording->add(textLabel(
        QStringLiteral(
            "For the shortest delay, choose a mode with empty processing instructions, such as Dictation. "
            "Formatting modes can add a language-model step after speech recognition."),
        TextStyle::caption, true, recording));

    auto* importRow = new QHBoxLayout;
    shortcuts_ = textLabel(QString(), TextStyle::caption, true, recording);
    // Global shortcuts need an X display; without one the warning below says so instead.
    shortcuts_->setVisible(context_.x11Session);
    importRow->addWidget(shortcuts_, 1);
    import_ = new QPushButton(QStringLiteral("Import audio or video…"), recording);
    importRow->addWidget(import_, 0, Qt::AlignRight); // at the right edge with or without the shortcuts
    recording->addLayout(importRow);
    connect(import_, &QPushButton::clicked, this, [this] { store_.importAudio(false); });

    warning_ = new QWidget(recording);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    auto* warningIcon = new QLabel(warning_);
    warningIcon->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, warningOrange(), devicePixelRatioF()));
    warningRow->addWidget(warningIcon);
    warningText_ = warningLabel(QString(), warning_);
    warningRow->addWidget(warningText_, 1);
    recording->add(warning_);
    layout->addWidget(recording);

    captions_ = new ProvisionalCaptionsView(store_, this);
    layout->addWidget(captions_);

    latest_ = new Panel(this);
    latest_->content().setAlignment(Qt::AlignTop);
    auto* latestRow = new QHBoxLayout;
    latestRow->addWidget(textLabel(QStringLiteral("Latest transcript"), TextStyle::headline, false, latest_));
    latestRow->addStretch();
    copyLatest_ = new QPushButton(QStringLiteral("Copy"), latest_);
    latestRow->addWidget(copyLatest_);
    latest_->addLayout(latestRow);
    latestText_ = textLabel(QString(), TextStyle::body, false, latest_);
    makeSelectable(*latestText_);
    latest_->add(latestText_);
    layout->addWidget(latest_);
    connect(copyLatest_, &QPushButton::clicked, this, [this] {
        if (context_.copy)
            context_.copy(store_.latestText());
    });

    statistics_ = new StatisticsView(store_, 30, this);
    layout->addWidget(statistics_);

    auto* historyRow = new QHBoxLayout;
    auto* history = new QLabel(QStringLiteral("History"), this);
    history->setFont(title3());
    historyRow->addWidget(history);
    historyRow->addStretch();
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search transcripts"));
    search_->setAccessibleName(search_->placeholderText()); // a hint is no name: it is gone once typed over
    search_->setFixedWidth(240);
    search_->setClearButtonEnabled(true);
    historyRow->addWidget(search_);
    layout->addLayout(historyRow);
    empty_ =
        new EmptyCard(QStringLiteral("text.alignleft"), QStringLiteral("A little quieter here"),
                      QStringLiteral("Your transcripts will appear here after your first recording."), this);
    layout->addWidget(empty_);
    // The history follows the store by itself, row by row; the page only says whether any row is shown.
    history_ = new HistoryModel(store_, this);
    shown_ = new HistorySearch(*history_, this);
    list_ = new HistoryList(store_, context_.copy, *shown_, this);
    list_->fillPage(*this, header);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        shown_->setSearch(text);
        refreshHistory();
    });
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(shown_, signal, this, [this] { refreshHistory(); });
    connect(shown_, &QAbstractItemModel::modelReset, this, [this] { refreshHistory(); });
    refreshHistory();

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void HomeView::refresh() {
    const bool recording = store_.isRecording();
    const bool starting = store_.isStarting();
    const bool busy = store_.busy();
    const AppSettings& settings = store_.library().settings;

    heading_->setText(recording ? QStringLiteral("Listening to you…")
                                : QStringLiteral("Turn a thought into words."));
    refreshModes();
    modes_->setEnabled(!busy);
    elapsed_->setVisible(recording);
    elapsed_->setText(minutesAndSeconds(store_.recordingSeconds()));
    // Starting wins over recording for the caption; the symbol follows recording alone.
    record_->setText(starting ? kPreparing : recording ? kStop : kStart);
    record_->setIcon(
        symbolIcon(recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill"), Qt::black));
    record_->setEnabled(store_.canToggleRecording());
    cancel_->setVisible(busy && !store_.isTerminating()); // the quit owns the capture: nothing to cancel
    shortcuts_->setText(platform::qtText(settings.toggleShortcut.displayName()) +
                        QStringLiteral(" to toggle  ·  ") +
                        platform::qtText(settings.holdShortcut.displayName()) + QStringLiteral(" to hold"));
    import_->setEnabled(!busy);
    const std::optional<std::string> hotKeyError = store_.desktop().hotKeyError();
    warning_->setVisible(hotKeyError.has_value());
    warningText_->setText(hotKeyError ? platform::qtText(*hotKeyError) : QString());

    captions_->setVisible(recording && (settings.liveCaptions || store_.fastDictationActive()));
    const std::string& latest = store_.latestText();
    latest_->setVisible(!latest.empty());
    latestText_->setText(platform::qtText(latest));
}

void HomeView::refreshModes() {
    const std::vector<DictationMode>& modes = store_.library().modes;
    bool same = modes_->count() == static_cast<int>(modes.size());
    for (int i = 0; same && i < modes_->count(); ++i)
        same =
            modes_->itemData(i).toString().toStdString() == modes[static_cast<std::size_t>(i)].id.string() &&
            modes_->itemText(i).toStdString() == modes[static_cast<std::size_t>(i)].name;
    if (!same) {
        modes_->clear();
        for (const DictationMode& mode : modes)
            modes_->addItem(platform::qtText(mode.name), platform::qtText(mode.id.string()));
    }
    modes_->setCurrentIndex(modes_->findData(platform::qtText(store_.selectedMode().id.string())));
}

void HomeView::refreshHistory() {
    empty_->setVisible(shown_->rowCount() == 0);
}

TranscriptCard* HomeView::cardAt(int row) {
    return list_->cardAt(row);
}

} // namespace vellorquin::ui
