#pragma once

#include "app/ui/shell/panel.h"
#include "platform/uuid.h"

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vellorquin {
class AppStore;
struct TextSnippet;
} // namespace vellorquin

namespace vellorquin::ui {

// The card of one snippet: its spoken trigger and expansion, edited in the store's library at once, with
// "Save snippet" and "Remove", each of which saves the whole library.
class SnippetCard final : public Panel {
public:
    SnippetCard(AppStore& store, const platform::Uuid& id, QWidget* parent = nullptr);

    // Shows the snippet as the store holds it now.
    void refresh();
    const platform::Uuid& id() const { return id_; }

    QLineEdit* triggerField() const { return trigger_; }
    QPlainTextEdit* expansionEditor() const { return text_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* removeButton() const { return remove_; }

private:
    // The snippet in the store's library; nullptr once it is gone.
    const TextSnippet* snippet() const;
    void edit(const std::function<void(TextSnippet&)>& change);

    AppStore& store_;
    platform::Uuid id_;
    QLineEdit* trigger_;
    QPlainTextEdit* text_;
    QPushButton* save_;
    QPushButton* remove_;
};

} // namespace vellorquin::ui
