#include "app/ui/shell/transcript_editor.h"

#include "app/core/app_store.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {

TranscriptEditor::TranscriptEditor(AppStore& store, Transcript entry, QWidget* parent)
    : QDialog(parent), store_(store), entry_(std::move(entry)), steadyFocus_(new SteadyFocus(*this)) {
    setWindowTitle(QStringLiteral("Edit transcript"));
    resize(680, 470);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    title_ = textLabel(QString(), TextStyle::title2, false, this);
    title_->setFont(ui::font(TextStyle::title2, true));
    layout->addWidget(title_);

    steps_ = new QStackedWidget(this);
    auto* editing = new QWidget(steps_);
    auto* editingLayout = new QVBoxLayout(editing);
    editingLayout->setContentsMargins(0, 0, 0, 0);
    editingLayout->setSpacing(16);
    editor_ = new QPlainTextEdit(platform::qtText(entry_.text), editing);
    editor_->setAccessibleName(QStringLiteral("Transcript"));
    editor_->setFont(ui::font(TextStyle::body));
    // Tab moves on, as from every other field: typed into the text, it trapped the keyboard there.
    editor_->setTabChangesFocus(true);
    editor_->setMinimumHeight(280);
    editingLayout->addWidget(editor_, 1);
    learn_ = new QCheckBox(QStringLiteral("Review vocabulary corrections from these edits"), editing);
    // The sheet's own choice, starting from the setting; changing it never changes the setting.
    learn_->setChecked(store_.library().settings.learnCorrections);
    editingLayout->addWidget(learn_);
    editingLayout->addWidget(textLabel(
        QStringLiteral(
            "The original recognized transcript is kept. Corrections are suggested only for bounded word "
            "changes present in the original recognition, and only added after you select them."),
        TextStyle::caption, true, editing));
    steps_->addWidget(editing);

    auto* review = new QWidget(steps_);
    auto* reviewLayout = new QVBoxLayout(review);
    reviewLayout->setContentsMargins(0, 0, 0, 0);
    reviewLayout->setSpacing(16);
    reviewLayout->addWidget(textLabel(
        QStringLiteral(
            "Select the replacements you want to apply to future transcriptions. Matching phrases already "
            "in Vocabulary will be updated. Your transcript edits are saved regardless of which suggestions "
            "you select."),
        TextStyle::callout, true, review));
    auto* scroll = new QScrollArea(review);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* listHolder = new QWidget(scroll);
    list_ = new QVBoxLayout(listHolder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(12);
    list_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(listHolder);
    reviewLayout->addWidget(scroll, 1);
    steps_->addWidget(review);
    layout->addWidget(steps_, 1);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    save_ = new QPushButton(this);
    makeProminent(*save_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(back_, &QPushButton::clicked, this, [this] { showEditing(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    new StoreObserver(
        store_, [this] { refresh(); }, this);
    reported_ =
        store_.unsavedDrafts().report({"Edit transcript", "Save edits", [this] { return holdsTypedText(); }});
    showEditing();
}

TranscriptEditor::~TranscriptEditor() {
    store_.unsavedDrafts().withdraw(reported_);
}

bool TranscriptEditor::holdsTypedText() const {
    const TranscriptHistory& history = store_.library().history;
    const auto saved = std::find_if(history.begin(), history.end(),
                                    [this](const Transcript& entry) { return entry.id == entry_.id; });
    // Compared as the field shows the saved text: it shows a no-break space as a space and every line end as
    // a new line, which nobody typed.
    QTextDocument shown;
    shown.setPlainText(platform::qtText(saved != history.end() ? saved->text : entry_.text));
    return editor_->toPlainText() != shown.toPlainText();
}

void TranscriptEditor::reject() {
    if (!holdsTypedText())
        return QDialog::reject();
    if (discard_)
        return discard_->raise();
    // A run that can never save the library keeps nothing that Save edits would put there.
    discard_ = openConfirmation(
        QStringLiteral("Discard your edits to this transcript?"),
        store_.libraryWritable()
            ? QStringLiteral("What you typed is not saved; Save edits keeps it.")
            : QStringLiteral("What you typed is not saved, and saving is disabled to protect the existing "
                             "library."),
        QStringLiteral("Discard Edits"), QMessageBox::DestructiveRole, [this] { QDialog::reject(); }, this);
}

void TranscriptEditor::done(int result) {
    const QPointer<QWidget> under = parentWidget() ? parentWidget()->window() : nullptr;
    QDialog::done(result);
    // Closed from its discard question, the sheet leaves the screen right after the question: the window
    // manager, handing the keyboard from the question to the sheet as the sheet went, left it with no window
    // at all. The window below takes it, and with it the control that had the focus there.
    if (under)
        under->activateWindow();
}

bool TranscriptEditor::focusNextPrevChild(bool next) {
    return steadyFocus_->keepsFocus() || QDialog::focusNextPrevChild(next);
}

void TranscriptEditor::refresh() {
    title_->setText(reviewing_ ? QStringLiteral("Review vocabulary corrections")
                               : QStringLiteral("Edit transcript"));
    back_->setVisible(reviewing_);
    save_->setText(reviewing_ ? QStringLiteral("Save edits and selected corrections")
                              : QStringLiteral("Save edits"));
    const std::string text = editor_->toPlainText().toStdString();
    save_->setEnabled(!store_.busy() && !platform::unicode::trimmed(text).empty());
}

void TranscriptEditor::save() {
    if (!save_->isEnabled())
        return;
    const std::string text = editor_->toPlainText().toStdString();
    if (!reviewing_ && learn_->isChecked()) {
        suggestions_ = CorrectionLearning::suggestions(entry_.text, text, entry_.raw);
        if (!suggestions_.empty()) {
            showReview();
            return;
        }
    }
    std::vector<CorrectionSuggestion> corrections;
    if (reviewing_) {
        for (const CorrectionSuggestion& suggestion : suggestions_)
            if (selected_.count(suggestion.id()) != 0)
                corrections.push_back(suggestion);
    }
    // The text goes as typed; the sheet closes once it is on disk, or kept by the store to be saved again
    // (shown, with the dialog that says so); a refused or failed save leaves it open in its step with the
    // text unchanged. What was typed while the save was under way keeps it open as well: the save does not
    // hold it.
    store_.saveTranscriptEdits(
        entry_, text, corrections, [sheet = QPointer(this)](AppStore::SaveOutcome saved) {
            if (sheet && saved != AppStore::SaveOutcome::failed && !sheet->holdsTypedText())
                sheet->accept();
        });
}

void TranscriptEditor::showEditing() {
    reviewing_ = false;
    steps_->setCurrentIndex(0);
    refresh();
}

void TranscriptEditor::showReview() {
    reviewing_ = true;
    for (QCheckBox* toggle : toggles_)
        delete toggle->parentWidget();
    toggles_.clear();
    QWidget* holder = list_->parentWidget();
    for (const CorrectionSuggestion& suggestion : suggestions_) {
        auto* row = new QWidget(holder);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto* toggle = new QCheckBox(row);
        const std::string id = suggestion.id();
        toggle->setChecked(selected_.count(id) != 0);
        toggle->setAccessibleName(platform::qtText(suggestion.phrase + " → " + suggestion.replacement));
        rowLayout->addWidget(toggle);
        rowLayout->addWidget(new QLabel(platform::qtText(suggestion.phrase), row));
        auto* arrow = new QLabel(row);
        arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.right"), 14,
                                      palette().color(QPalette::WindowText), devicePixelRatioF()));
        rowLayout->addWidget(arrow);
        rowLayout->addWidget(new QLabel(platform::qtText(suggestion.replacement), row));
        rowLayout->addStretch();
        list_->addWidget(row);
        toggles_.push_back(toggle);
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on)
                selected_.insert(id);
            else
                selected_.erase(id);
            // Proposals of the same identity are selected together.
            for (std::size_t i = 0; i < toggles_.size(); ++i)
                if (suggestions_[i].id() == id && toggles_[i]->isChecked() != on)
                    toggles_[i]->setChecked(on);
        });
    }
    steps_->setCurrentIndex(1);
    refresh();
}

} // namespace vellorquin::ui
