#include "app/ui/pages/vocabulary_entry_card.h"

#include "app/core/app_store.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace vellorquin::ui {
VocabularyEntryCard::VocabularyEntryCard(AppStore& store, const platform::Uuid& id, QWidget* parent)
    : Panel(parent), store_(store), id_(id) {
    auto* row = new QHBoxLayout;
    phrase_ = new QLineEdit(this);
    phrase_->setPlaceholderText(QStringLiteral("Phrase"));
    phrase_->setAccessibleName(QStringLiteral("Phrase"));
    connect(phrase_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](VocabularyEntry& entry) { entry.phrase = text.toStdString(); });
    });
    row->addWidget(phrase_, 1);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(
        symbolPixmap(QStringLiteral("arrow.right"), 14, secondaryText(*this), devicePixelRatioF()));
    row->addWidget(arrow);
    replacement_ = new QLineEdit(this);
    replacement_->setPlaceholderText(QStringLiteral("Replacement (optional)"));
    replacement_->setAccessibleName(QStringLiteral("Replacement (optional)"));
    connect(replacement_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](VocabularyEntry& entry) { entry.replacement = text.toStdString(); });
    });
    row->addWidget(replacement_, 1);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    connect(save_, &QPushButton::clicked, this, [this] { store_.saveLibrary(); });
    row->addWidget(save_);
    remove_ = destructiveButton(QStringLiteral("Remove"), this);
    connect(remove_, &QPushButton::clicked, this, [this] {
        const platform::Uuid gone = id_; // the card goes away with its entry
        AppStore& appStore = store_;
        appStore.updateLibrary([&gone](LibraryState& library) {
            std::erase_if(library.vocabulary,
                          [&gone](const VocabularyEntry& entry) { return entry.id == gone; });
        });
        appStore.saveLibrary();
    });
    row->addWidget(remove_);
    addLayout(row);

    refresh();
}

const VocabularyEntry* VocabularyEntryCard::entry() const {
    return elementWithId(store_.library().vocabulary, id_);
}

void VocabularyEntryCard::edit(const std::function<void(VocabularyEntry&)>& change) {
    if (!entry())
        return;
    store_.updateLibrary([&](LibraryState& library) {
        if (VocabularyEntry* found = elementWithId(library.vocabulary, id_))
            change(*found);
    });
}

void VocabularyEntryCard::refresh() {
    const VocabularyEntry* current = entry();
    if (!current)
        return; // the card leaves with the page's next update
    showText(*phrase_, platform::qtText(current->phrase));
    showText(*replacement_, platform::qtText(current->replacement));
    save_->setEnabled(!platform::unicode::trimmed(current->phrase).empty());
}

} // namespace vellorquin::ui
