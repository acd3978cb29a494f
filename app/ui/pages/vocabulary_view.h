#pragma once

#include "app/ui/shell/keyed_cards.h"
#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class VocabularyEntryCard;

// The Vocabulary page: a header that adds entries and imports or exports CSV files, then one card per
// entry of the library's vocabulary, in stored order. Only the two fields of the entry being added belong to
// the page; they are empty whenever the page is made.
class VocabularyView final : public QWidget {
public:
    explicit VocabularyView(PageContext& context, QWidget* parent = nullptr);

    QLineEdit* phraseField() const { return phrase_; }
    QLineEdit* replacementField() const { return replacement_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }
    // The cards, top to bottom.
    const std::vector<VocabularyEntryCard*>& cards() const { return cards_->cards(); }

private:
    void refresh();
    void addEntry();

    AppStore& store_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QPushButton* add_;
    QPushButton* import_;
    QPushButton* export_;
    std::unique_ptr<KeyedCards<VocabularyEntryCard>> cards_;
};

} // namespace vellorquin::ui
