#include "app/ui/pages/vocabulary_view.h"

#include "app/core/app_store.h"
#include "app/ui/pages/vocabulary_list.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

bool blank(const QString& text) {
    return platform::unicode::trimmed(text.toStdString()).empty();
}

} // namespace

VocabularyView::VocabularyView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* header = new Panel(this);
    QLabel* title = textLabel(QStringLiteral("Make it sound like you."), TextStyle::title2, false, header);
    title->setFont(ui::font(TextStyle::title2, true));
    header->add(title);
    header->add(textLabel(
        QStringLiteral("Names and specialist terms are recognition hints. Optional replacements apply "
                       "to whole words after transcription. CSV imports merge phrases ignoring case; "
                       "imported replacements update matching phrases."),
        TextStyle::body, true, header));

    auto* addRow = new QHBoxLayout;
    phrase_ = new QLineEdit(header);
    phrase_->setPlaceholderText(QStringLiteral("Word or phrase"));
    phrase_->setAccessibleName(QStringLiteral("Word or phrase"));
    addRow->addWidget(phrase_, 1);
    replacement_ = new QLineEdit(header);
    replacement_->setPlaceholderText(QStringLiteral("Replace with (optional)"));
    replacement_->setAccessibleName(QStringLiteral("Replace with (optional)"));
    addRow->addWidget(replacement_, 1);
    add_ = new QPushButton(QStringLiteral("Add"), header);
    add_->setEnabled(false);
    addRow->addWidget(add_);
    header->addLayout(addRow);
    // What is typed in the row stays in the store until Add, so that leaving the page keeps it.
    connect(phrase_, &QLineEdit::textChanged, this, [this](const QString& text) {
        store_.vocabularyAddition().phrase = text.toStdString();
        add_->setEnabled(!blank(text));
    });
    connect(replacement_, &QLineEdit::textChanged, this,
            [this](const QString& text) { store_.vocabularyAddition().replacement = text.toStdString(); });
    const AppStore::VocabularyAddition typed = store_.vocabularyAddition();
    phrase_->setText(platform::qtText(typed.phrase));
    replacement_->setText(platform::qtText(typed.replacement));
    connect(add_, &QPushButton::clicked, this, [this] { addEntry(); });
    connect(phrase_, &QLineEdit::returnPressed, this, [this] { addEntry(); }); // Enter adds, as Add does

    auto* fileRow = new QHBoxLayout;
    import_ = new QPushButton(QStringLiteral("Import CSV…"), header);
    connect(import_, &QPushButton::clicked, this, [this] { store_.importVocabulary(); });
    fileRow->addWidget(import_);
    export_ = new QPushButton(QStringLiteral("Export CSV…"), header);
    connect(export_, &QPushButton::clicked, this, [this] { store_.exportVocabulary(); });
    fileRow->addWidget(export_);
    fileRow->addStretch();
    header->addLayout(fileRow);
    layout->addWidget(header);

    list_ = new VocabularyList(store_, *new VocabularyModel(store_, this), this);
    layout->addWidget(list_, 1);
    // The page fills the window's page area, the list taking what the header leaves, so that the list's
    // scroll bar is the only one; the keys that would scroll the area walk the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setFocusProxy(list_);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void VocabularyView::addEntry() {
    // The phrase loses surrounding white space; the replacement is kept exactly as typed. A phrase already
    // listed is added again: only the CSV import merges.
    const std::string phrase(platform::unicode::trimmed(phrase_->text().toStdString()));
    if (phrase.empty())
        return;
    VocabularyEntry entry;
    entry.phrase = phrase;
    entry.replacement = replacement_->text().toStdString();
    store_.updateLibrary([&entry](LibraryState& library) { library.vocabulary.push_back(entry); });
    phrase_->clear();
    replacement_->clear();
    store_.saveLibrary();
}

std::vector<VocabularyEntryCard*> VocabularyView::cards() const {
    return list_->cards();
}

void VocabularyView::refresh() {
    // The file dialogs lead to work that must not overlap a recording or processing.
    import_->setEnabled(!store_.busy());
    export_->setEnabled(!store_.busy());
}

} // namespace vellorquin::ui
