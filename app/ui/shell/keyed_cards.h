#pragma once

#include "platform/uuid.h"

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace vellorquin::ui {

// The cards of a list page, one per element id, in the list's order. Updating keeps the card of every id
// that is still listed (so a field being typed in keeps its focus and cursor), makes cards for new ids and
// deletes the cards of ids that are gone. An id listed twice gets one card, at its first place.
template <class Card> class KeyedCards {
public:
    using Make = std::function<Card*(const platform::Uuid& id)>;

    KeyedCards(QVBoxLayout& layout, Make make) : layout_(layout), make_(std::move(make)) {}

    void update(const std::vector<platform::Uuid>& listed) {
        std::vector<platform::Uuid> ids;
        std::set<platform::Uuid> seen;
        for (const platform::Uuid& id : listed)
            if (seen.insert(id).second)
                ids.push_back(id);
        if (ids == order_)
            return;
        std::map<platform::Uuid, Card*> kept;
        for (const platform::Uuid& id : order_) {
            Card* card = byID_.at(id);
            layout_.removeWidget(card);
            if (seen.count(id) != 0)
                kept.emplace(id, card);
            else {
                // Later: the card may be the sender of the change that removed it.
                card->hide();
                card->deleteLater();
            }
        }
        byID_.clear();
        cards_.clear();
        for (const platform::Uuid& id : ids) {
            const auto found = kept.find(id);
            Card* card = found != kept.end() ? found->second : make_(id);
            layout_.addWidget(card);
            byID_.emplace(id, card);
            cards_.push_back(card);
        }
        order_ = std::move(ids);
    }

    // The cards, top to bottom.
    const std::vector<Card*>& cards() const { return cards_; }

private:
    QVBoxLayout& layout_;
    Make make_;
    std::vector<platform::Uuid> order_;
    std::map<platform::Uuid, Card*> byID_;
    std::vector<Card*> cards_;
};

} // namespace vellorquin::ui
