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

namespace vellorquin::ui {

VocabularyEntryCard::VocabularyEntryCard(AppStore& store, QWidget* parent) : Panel(parent), store_(store) {
    auto* row = new QHBoxLayout;
    phrase_ = new QLineEdit(this);
    phrase_->setPlaceholderText(QStringLiteral("Phrase"));
    phrase_->setAccessibleName(QStringLiteral("Phrase"));
    connect(phrase_, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::string phrase = text.toStdString();
        save_->setEnabled(!platform::unicode::trimmed(phrase).empty());
        nameButtons();
        store_.editVocabularyEntry(id_, std::move(phrase), std::nullopt);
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
        store_.editVocabularyEntry(id_, std::nullopt, text.toStdString());
    });
    row->addWidget(replacement_, 1);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    connect(save_, &QPushButton::clicked, this,
            [this] { store_.saveVocabularyEntry(static_cast<std::size_t>(row_), id_); });
    row->addWidget(save_);
    remove_ = destructiveButton(QStringLiteral("Remove"), this);
    connect(remove_, &QPushButton::clicked, this, [this] {
        const platform::Uuid gone = id_;
        store_.updateLibrary([&gone](LibraryState& library) {
            library.vocabulary.removeIf([&gone](const VocabularyEntry& entry) { return entry.id == gone; });
        });
        store_.saveLibrary();
    });
    row->addWidget(remove_);
    addLayout(row);
}

std::array<QWidget*, 4> VocabularyEntryCard::controls() const {
    return {phrase_, replacement_, save_, remove_};
}

void VocabularyEntryCard::setEntry(int row, const VocabularyEntry& entry) {
    row_ = row;
    id_ = entry.id;
    showText(*phrase_, platform::qtText(entry.phrase));
    showText(*replacement_, platform::qtText(entry.replacement));
    save_->setEnabled(!platform::unicode::trimmed(entry.phrase).empty());
    nameButtons();
}

void VocabularyEntryCard::nameButtons() {
    // Every row has its Save and Remove: they say whose, by the phrase the row shows.
    save_->setAccessibleName(nameActingOn(save_->text(), phrase_->text()));
    remove_->setAccessibleName(nameActingOn(remove_->text(), phrase_->text()));
}

} // namespace vellorquin::ui
