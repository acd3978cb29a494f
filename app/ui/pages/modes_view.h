#pragma once

#include "app/ui/shell/keyed_cards.h"
#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <memory>
#include <vector>

class QPushButton;

namespace vellorquin::ui {

class ModeCard;

// The Modes page: "New mode" and one card per dictation mode of the library, in library order. The page
// keeps nothing of its own: the cards edit the store's library in place.
class ModesView final : public QWidget {
public:
    explicit ModesView(PageContext& context, QWidget* parent = nullptr);

    QPushButton* newModeButton() const { return newMode_; }
    // The cards, top to bottom.
    const std::vector<ModeCard*>& cards() const { return cards_->cards(); }

private:
    void refresh();

    AppStore& store_;
    QPushButton* newMode_;
    std::unique_ptr<KeyedCards<ModeCard>> cards_;
};

} // namespace vellorquin::ui
