#pragma once

#include "app/ui/shell/panel.h"
#include "platform/uuid.h"

#include <array>
#include <functional>

class QLineEdit;
class QPushButton;

namespace vellorquin {
class AppStore;
struct VocabularyEntry;
} // namespace vellorquin

namespace vellorquin::ui {

// The card of one vocabulary entry: phrase → replacement, edited in the store's library at once, with
// "Save" and "Remove", each of which saves the whole library. A list hands one card the entries of many rows
// in turn as it scrolls.
class VocabularyEntryCard final : public Panel {
public:
    explicit VocabularyEntryCard(AppStore& store, QWidget* parent = nullptr);

    // Shows `entry`, which stands at `row` of the vocabulary; from now on the card edits it.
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
    void edit(const std::function<void(VocabularyEntry&)>& change);

    AppStore& store_;
    int row_ = -1;
    platform::Uuid id_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QPushButton* save_;
    QPushButton* remove_;
};

} // namespace vellorquin::ui
