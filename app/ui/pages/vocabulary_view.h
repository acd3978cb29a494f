#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <vector>

class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

class VocabularyEntryCard;
class VocabularyList;

// The Vocabulary page: a header that adds entries and imports or exports CSV files, then the library's
// vocabulary in stored order, a card per entry in sight, in a list that scrolls below the header. What is
// typed in the two fields of the entry being added and not added yet, and in the entries and not saved, is
// the store's, and shows again when the page is made anew.
class VocabularyView final : public QWidget {
public:
    explicit VocabularyView(PageContext& context, QWidget* parent = nullptr);

    QLineEdit* phraseField() const { return phrase_; }
    QLineEdit* replacementField() const { return replacement_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }
    VocabularyList* list() const { return list_; }
    // The cards shown now, top to bottom.
    std::vector<VocabularyEntryCard*> cards() const;

private:
    void refresh();
    void addEntry();

    AppStore& store_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QPushButton* add_;
    QPushButton* import_;
    QPushButton* export_;
    VocabularyList* list_;
};

} // namespace vellorquin::ui
