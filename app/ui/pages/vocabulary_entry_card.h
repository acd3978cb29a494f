#pragma once

#include "app/ui/shell/panel.h"
#include "platform/uuid.h"

#include <functional>

class QLineEdit;
class QPushButton;

namespace vellorquin {
class AppStore;
struct VocabularyEntry;
} // namespace vellorquin

namespace vellorquin::ui {

// The card of one vocabulary entry: phrase → replacement, edited in the store's library at once, with
// "Save" and "Remove", each of which saves the whole library.
class VocabularyEntryCard final : public Panel {
public:
    VocabularyEntryCard(AppStore& store, const platform::Uuid& id, QWidget* parent = nullptr);

    // Shows the entry as the store holds it now.
    void refresh();
    const platform::Uuid& id() const { return id_; }

    QLineEdit* phraseField() const { return phrase_; }
    QLineEdit* replacementField() const { return replacement_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* removeButton() const { return remove_; }

private:
    // The entry in the store's library; nullptr once it is gone.
    const VocabularyEntry* entry() const;
    void edit(const std::function<void(VocabularyEntry&)>& change);

    AppStore& store_;
    platform::Uuid id_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QPushButton* save_;
    QPushButton* remove_;
};

} // namespace vellorquin::ui
