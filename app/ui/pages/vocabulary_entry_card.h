#pragma once

#include "app/ui/shell/panel.h"
#include "platform/uuid.h"

#include <array>

class QLineEdit;
class QPushButton;

namespace vellorquin {
class AppStore;
struct VocabularyEntry;
} // namespace vellorquin

namespace vellorquin::ui {

// The card of one vocabulary entry: phrase → replacement, with "Save", which writes what was typed in the
// card into the library and saves it, and "Remove", which removes the entry and saves. What is typed stays
// pending in the store until then. A list hands one card the entries of many rows in turn as it scrolls.
class VocabularyEntryCard final : public Panel {
public:
    explicit VocabularyEntryCard(AppStore& store, QWidget* parent = nullptr);

    // Shows `entry` (as typed, unsaved), which stands at `row` of the vocabulary; from now on the card edits
    // it.
    void setEntry(int row, const VocabularyEntry& entry);
    int row() const { return row_; }
    const platform::Uuid& id() const { return id_; }

    QLineEdit* phraseField() const { return phrase_; }
    QLineEdit* replacementField() const { return replacement_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* removeButton() const { return remove_; }
    // The controls in the order Tab reaches them.
    std::array<QWidget*, 4> controls() const;

private:
    void nameButtons();

    AppStore& store_;
    int row_ = -1;
    platform::Uuid id_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QPushButton* save_;
    QPushButton* remove_;
};

} // namespace vellorquin::ui
