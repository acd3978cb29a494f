#pragma once

#include "app/ui/shell/keyed_cards.h"
#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <memory>
#include <vector>

class QPushButton;

namespace vellorquin::ui {

class SnippetCard;

// The Snippets page: an introduction with "New snippet", then one card per snippet of the library, in
// library order. The page keeps nothing of its own: the cards edit the store's library in place.
class SnippetsView final : public QWidget {
public:
    explicit SnippetsView(PageContext& context, QWidget* parent = nullptr);

    QPushButton* newSnippetButton() const { return newSnippet_; }
    // The cards, top to bottom.
    const std::vector<SnippetCard*>& cards() const { return cards_->cards(); }

private:
    void refresh();

    AppStore& store_;
    QPushButton* newSnippet_;
    std::unique_ptr<KeyedCards<SnippetCard>> cards_;
};

} // namespace vellorquin::ui
