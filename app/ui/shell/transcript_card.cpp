#include "app/ui/shell/transcript_card.h"

#include "app/core/app_store.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/focus_ring.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/history_formats.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/transcript_editor.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

constexpr int kCollapsedLines = 3;

QString q(const std::string& text) {
    return platform::qtText(text);
}

// A button that shows only its symbol: `name` is its help text and what assistive technologies read.
QToolButton* iconButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::WindowText)));
    button->setIconSize(QSize(16, 16));
    return button;
}

// The final text as a collapsed card `width` pixels wide shows it in `font`: cut where no more of it can
// reach the lines it shows, so that a long meeting transcript is not laid out whole to show three lines of
// it. A line holds no more characters than the narrowest of the font's narrow letters and marks fit in it,
// and two lines more than are shown are kept, so that the shown lines break where the whole text's lines
// break.
QString collapsedText(const std::string& text, int width, const QFontMetrics& font) {
    constexpr qsizetype kKeptLines = kCollapsedLines + 2;
    int narrowest = std::max(width, 1);
    for (const QChar narrow : QStringLiteral(" .,:;'|!ijlI"))
        narrowest = std::min(narrowest, std::max(1, font.horizontalAdvance(narrow)));
    const qsizetype limit = kKeptLines * (std::max(width, 1) / narrowest + 1);
    if (static_cast<qsizetype>(text.size()) <= limit) // a text of no more bytes has no more characters
        return q(text);
    const QString whole = q(text);
    qsizetype end = std::min(whole.size(), limit);
    qsizetype breaks = 0;
    for (qsizetype at = 0; at < end; ++at)
        if (whole[at] == QLatin1Char('\n') && ++breaks == kKeptLines) {
            end = at;
            break;
        }
    if (end < whole.size() && end > 0 && whole[end - 1].isHighSurrogate())
        --end; // never half a character
    return whole.left(end);
}

bool readableFile(const std::optional<std::string>& path) {
    if (!path)
        return false;
    const QFileInfo file(q(*path));
    return file.isFile() && file.isReadable();
}

} // namespace

TranscriptCard::TranscriptCard(AppStore& store, Copy copy, Transcript entry, QWidget* parent)
    : Panel(parent), store_(store), copyText_(std::move(copy)), entry_(std::move(entry)) {
    content().setAlignment(Qt::AlignTop); // texts wrap at the card's edge
    // A list brings the focus to the card of the row its keys reach, and a click on the card's ground gives
    // it too; Tab goes through the card's controls instead. The card's own focus is drawn around it.
    setFocusPolicy(Qt::ClickFocus);
    ring_ = new FocusRing(
        *this, [this] { return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange); }, 16);
    // Header: title block, then the icon buttons and the menu.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(5);
    title_ = new QLabel(this);
    title_->setFont(ui::font(TextStyle::headline));
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // one line, cut off when longer
    titleBlock->addWidget(title_);
    meta_ = textLabel(QString(), TextStyle::caption, true, this);
    titleBlock->addWidget(meta_);
    header->addLayout(titleBlock, 1);
    expand_ = iconButton(QStringLiteral("chevron.down"), QStringLiteral("Expand transcript"), this);
    copy_ = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy transcript"), this);
    export_ = iconButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export transcript"), this);
    // The menu has no help text of its own; its name says what it opens.
    menu_ = iconButton(QStringLiteral("ellipsis"), QStringLiteral("More actions"), this);
    menu_->setToolTip(QString());
    menu_->setPopupMode(QToolButton::InstantPopup);
    menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(menu_);
    edit_ = menu->addAction(QStringLiteral("Edit transcript…"));
    applyMode_ = menu->addAction(QStringLiteral("Apply selected mode to saved transcript"));
    delete_ = menu->addAction(QStringLiteral("Delete transcript…"));
    menu_->setMenu(menu);
    for (QToolButton* button : {expand_, copy_, export_, menu_})
        header->addWidget(button, 0, Qt::AlignTop);
    addLayout(header);

    connect(expand_, &QToolButton::clicked, this, [this] {
        expanded_ = !expanded_;
        refresh();
    });
    connect(copy_, &QToolButton::clicked, this, [this] {
        if (copyText_)
            copyText_(entry_.text);
    });
    connect(export_, &QToolButton::clicked, this, [this] { store_.exportTranscript(entry_); });
    connect(edit_, &QAction::triggered, this, [this] { openEditor(); });
    connect(applyMode_, &QAction::triggered, this, [this] { store_.reformat(entry_, std::nullopt); });
    connect(delete_, &QAction::triggered, this, [this] { askToDelete(); });

    // Body: the final text, or the notice of an entry still without text.
    body_ = textLabel(QString(), TextStyle::body, true, this);
    body_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    makeSelectable(*body_);
    add(body_);
    notice_ = new QWidget(this);
    auto* noticeRow = new QHBoxLayout(notice_);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    auto* noticeIcon = new QLabel(notice_);
    noticeIcon->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.circle"), 14, warningOrange(), devicePixelRatioF()));
    noticeRow->addWidget(noticeIcon);
    QLabel* noticeText = warningLabel(QStringLiteral("Audio saved · awaiting transcription"), notice_);
    noticeText->setFont(ui::font(TextStyle::body));
    noticeRow->addWidget(noticeText, 1);
    add(notice_);

    auto* originalHolder = new QWidget;
    auto* originalLayout = new QVBoxLayout(originalHolder);
    originalLayout->setContentsMargins(0, 8, 0, 0);
    originalText_ = textLabel(QString(), TextStyle::body, false, originalHolder);
    makeSelectable(*originalText_);
    originalLayout->addWidget(originalText_);
    original_ = new DisclosureGroup(QStringLiteral("Original transcript"), originalHolder, this);
    add(original_);

    auto* segmentHolder = new QWidget;
    segmentList_ = new QVBoxLayout(segmentHolder);
    segmentList_->setContentsMargins(0, 0, 0, 0);
    segmentList_->setSpacing(6);
    segments_ = new DisclosureGroup(QStringLiteral("Timestamped transcript"), segmentHolder, this);
    add(segments_);

    questions_ = new QWidget(this);
    auto* questionLayout = new QVBoxLayout(questions_);
    questionLayout->setContentsMargins(0, 0, 0, 0);
    questionLayout->setSpacing(10);
    auto* askRow = new QHBoxLayout;
    question_ = new QLineEdit(questions_);
    question_->setPlaceholderText(QStringLiteral("Ask this meeting a question"));
    question_->setAccessibleName(QStringLiteral("Ask this meeting a question"));
    ask_ = new QPushButton(QStringLiteral("Ask"), questions_);
    ask_->setAutoDefault(false);
    askRow->addWidget(question_, 1);
    askRow->addWidget(ask_);
    questionLayout->addLayout(askRow);
    questionLayout->addWidget(textLabel(
        QStringLiteral(
            "Uses the selected mode's language connection, original transcript and available timestamped "
            "speaker segments. Speaker numbers are anonymous; check supporting quotations before acting on "
            "an answer."),
        TextStyle::caption, true, questions_));
    answer_ = textLabel(QString(), TextStyle::body, false, questions_);
    makeSelectable(*answer_);
    questionLayout->addWidget(answer_);
    copyAnswer_ = new QPushButton(QStringLiteral("Copy answer"), questions_);
    questionLayout->addWidget(copyAnswer_, 0, Qt::AlignLeft);
    regenerate_ = new QPushButton(QStringLiteral("Regenerate notes with selected template"), questions_);
    questionLayout->addWidget(regenerate_, 0, Qt::AlignLeft);
    add(questions_);
    // The question is sent only by the button, as typed; the field keeps it afterwards. The store keeps it
    // too, for the meeting's card on the page shown next.
    showText(*question_, q(store_.meetingQuestion(entry_.id)));
    connect(question_, &QLineEdit::textChanged, this, [this](const QString& text) {
        store_.typeMeetingQuestion(entry_.id, text.toStdString());
        refresh();
    });
    connect(ask_, &QPushButton::clicked, this,
            [this] { store_.askMeeting(entry_, question_->text().toStdString()); });
    connect(copyAnswer_, &QPushButton::clicked, this, [this] {
        const auto found = store_.meetingAnswers().find(entry_.id);
        if (found != store_.meetingAnswers().end() && copyText_)
            copyText_(found->second);
    });
    connect(regenerate_, &QPushButton::clicked, this, [this] { store_.reformat(entry_, std::nullopt); });

    audio_ = new QWidget(this);
    auto* audioRow = new QHBoxLayout(audio_);
    audioRow->setContentsMargins(0, 0, 0, 0);
    play_ = new QPushButton(audio_);
    again_ = new QPushButton(audio_);
    duration_ = textLabel(QString(), TextStyle::caption, true, audio_);
    duration_->setWordWrap(false);
    audioRow->addWidget(play_);
    audioRow->addWidget(again_);
    audioRow->addStretch();
    audioRow->addWidget(duration_);
    add(audio_);
    connect(play_, &QPushButton::clicked, this, [this] {
        if (store_.playingTranscriptID() == entry_.id)
            store_.stopPlayback();
        else
            store_.replayAudio(entry_);
    });
    connect(again_, &QPushButton::clicked, this, [this] {
        if (entry_.raw.empty())
            store_.reprocess(entry_, std::nullopt);
        else
            askToReplace();
    });

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void TranscriptCard::setEntry(Transcript entry) {
    if (entry == entry_) {
        if (!expanded_ && width() != bodyWidth_) // the same entry, drawn at another width
            showBody();
        return;
    }
    if (entry.id != entry_.id)
        showText(*question_, q(store_.meetingQuestion(entry.id)));
    entry_ = std::move(entry);
    refresh();
}

void TranscriptCard::showBody() {
    bodyWidth_ = width();
    body_->setText(expanded_ ? q(entry_.text) : collapsedText(entry_.text, bodyWidth_, body_->fontMetrics()));
}

void TranscriptCard::focusInEvent(QFocusEvent* event) {
    Panel::focusInEvent(event);
    ring_->update();
}

void TranscriptCard::focusOutEvent(QFocusEvent* event) {
    Panel::focusOutEvent(event);
    ring_->update();
}

void TranscriptCard::resizeEvent(QResizeEvent* event) {
    Panel::resizeEvent(event);
    if (!expanded_ && width() != bodyWidth_)
        showBody();
}

void TranscriptCard::refresh() {
    const bool busy = store_.busy();
    const bool hasText = !entry_.text.empty();
    const bool hasRecognition = !entry_.raw.empty();
    const bool playing = store_.playingTranscriptID() == entry_.id;
    const auto answer = store_.meetingAnswers().find(entry_.id);
    const bool hasAnswer = answer != store_.meetingAnswers().end();

    title_->setText(q(entry_.title));
    meta_->setText(historyDate(entry_.date) + QStringLiteral("  ·  ") + q(entry_.mode));
    // What assistive technologies read when the card has the focus: the entry by its title, then its date,
    // mode and the start of its text.
    setAccessibleName(title_->text());
    setAccessibleDescription(meta_->text() + QStringLiteral("\n") +
                             (hasText ? collapsedText(entry_.text, 600, fontMetrics())
                                      : QStringLiteral("Audio saved · awaiting transcription")));
    expand_->setIcon(symbolIcon(expanded_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                palette().color(QPalette::WindowText)));
    const QString expandName =
        expanded_ ? QStringLiteral("Collapse transcript") : QStringLiteral("Expand transcript");
    expand_->setToolTip(expandName);
    expand_->setAccessibleName(expandName);
    // Copying and exporting only read the entry, so they stay available while the store works.
    copy_->setEnabled(hasText);
    export_->setEnabled(hasText);
    menu_->setEnabled(!busy);
    edit_->setEnabled(hasText);
    applyMode_->setEnabled(hasRecognition);

    body_->setVisible(hasText);
    notice_->setVisible(!hasText);
    showBody();
    // While collapsed the text is cut after three lines.
    body_->setMaximumHeight(expanded_ ? QWIDGETSIZE_MAX
                                      : body_->fontMetrics().lineSpacing() * kCollapsedLines + 2);

    original_->setVisible(expanded_ && hasRecognition && entry_.raw != entry_.text);
    originalText_->setText(q(entry_.raw));
    const bool hasSegments = entry_.segments && !entry_.segments->empty();
    segments_->setVisible(expanded_ && hasSegments);
    if (expanded_ && shownSegments_ != entry_.segments) // the rows are made when they can be seen
        buildSegments();

    questions_->setVisible(expanded_ && entry_.isMeeting && hasRecognition);
    ask_->setEnabled(!busy && !platform::unicode::trimmed(question_->text().toStdString()).empty());
    answer_->setVisible(hasAnswer);
    copyAnswer_->setVisible(hasAnswer);
    answer_->setText(hasAnswer ? q(answer->second) : QString());
    regenerate_->setEnabled(!busy);

    // A recording whose entry waits to be saved is played and retried where its capture is.
    audio_->setVisible(entry_.audioPath && readableFile(store_.recordingFile(*entry_.audioPath).string()));
    setAreaEnabled(*audio_, !busy);
    play_->setText(playing ? QStringLiteral("Stop playback") : QStringLiteral("Play audio"));
    play_->setIcon(symbolIcon(playing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                              palette().color(QPalette::ButtonText)));
    again_->setText(hasRecognition ? QStringLiteral("Transcribe again…")
                                   : QStringLiteral("Retry transcription"));
    duration_->setVisible(entry_.duration > 0);
    duration_->setText(minutesAndSeconds(entry_.duration));
}

void TranscriptCard::buildSegments() {
    shownSegments_ = entry_.segments;
    while (QLayoutItem* item = segmentList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    segmentLabels_.clear();
    if (!entry_.segments)
        return;
    QWidget* holder = segmentList_->parentWidget();
    for (const TranscriptionSegment& segment : *entry_.segments) {
        auto* row = new QWidget(holder);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        QLabel* start = textLabel(minutesAndSeconds(segment.start), TextStyle::callout, true, row);
        start->setWordWrap(false);
        start->setAlignment(Qt::AlignTop);
        QLabel* line =
            textLabel(segment.speaker ? q(*segment.speaker + ": " + segment.text) : q(segment.text),
                      TextStyle::callout, false, row);
        makeSelectable(*line);
        layout->addWidget(start, 0, Qt::AlignTop);
        layout->addWidget(line, 1);
        segmentList_->addWidget(row);
        segmentLabels_.emplace_back(start, line);
    }
}

std::vector<std::pair<QString, QString>> TranscriptCard::segmentRows() const {
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& [start, line] : segmentLabels_)
        rows.emplace_back(start->text(), line->text());
    return rows;
}

void TranscriptCard::askToDelete() {
    if (confirmDelete_)
        return;
    auto* dialog = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Delete this transcript and its retained recording?"),
        QStringLiteral("Delete this transcript and its retained recording?"), QMessageBox::NoButton, this);
    dialog->setInformativeText(QStringLiteral("Imported original files are kept. This cannot be undone."));
    QPushButton* confirm =
        dialog->addButton(QStringLiteral("Delete transcript"), QMessageBox::DestructiveRole);
    dialog->addButton(QMessageBox::Cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm] {
        if (dialog->clickedButton() == confirm)
            store_.deleteTranscript(entry_);
    });
    confirmDelete_ = dialog;
    dialog->open();
}

void TranscriptCard::askToReplace() {
    if (confirmRetry_)
        return;
    auto* dialog = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace this transcript?"),
                                   QStringLiteral("Replace this transcript?"), QMessageBox::NoButton, this);
    dialog->setInformativeText(
        QStringLiteral(
            "The saved audio will be processed using the current provider settings and the selected mode "
            "(%1).")
            .arg(q(store_.selectedMode().name)));
    QPushButton* confirm = dialog->addButton(QStringLiteral("Transcribe again"), QMessageBox::AcceptRole);
    dialog->addButton(QMessageBox::Cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm] {
        if (dialog->clickedButton() == confirm)
            store_.reprocess(entry_, std::nullopt);
    });
    confirmRetry_ = dialog;
    dialog->open();
}

void TranscriptCard::openEditor() {
    if (editor_)
        return;
    // The window's, not the card's: a link that shows another page while the sheet is open takes the card
    // away with its page, and the sheet went with it, and what was typed in it.
    auto* editor = new TranscriptEditor(store_, entry_, window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    editor_ = editor;
    editor->open();
}

} // namespace vellorquin::ui
