#include "app/ui/pages/modes_view.h"

#include "app/core/app_store.h"
#include "app/ui/pages/mode_card.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

// What "New mode" adds: raw transcription in the default language, pasted, with no connection, override,
// tone or shortcut.
DictationMode newMode() {
    DictationMode mode;
    mode.name = "Custom";
    mode.icon = "sparkles";
    return mode;
}

} // namespace

ModesView::ModesView(PageContext& context, QWidget* parent) : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("A different workflow for every kind of thought."),
                                TextStyle::body, true, this),
                      1);
    newMode_ = new QPushButton(symbolIcon(QStringLiteral("plus"), palette().color(QPalette::ButtonText)),
                               QStringLiteral("New mode"), this);
    connect(newMode_, &QPushButton::clicked, this, [this] {
        store_.updateLibrary([](LibraryState& library) { library.modes.push_back(newMode()); });
        store_.saveLibrary();
    });
    header->addWidget(newMode_);
    layout->addLayout(header);

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    layout->addLayout(cards);
    cards_ = std::make_unique<KeyedCards<ModeCard>>(
        *cards, [this](const platform::Uuid& id) { return new ModeCard(store_, id, this); });

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ModesView::refresh() {
    std::vector<platform::Uuid> ids;
    for (const DictationMode& mode : store_.library().modes)
        ids.push_back(mode.id);
    cards_->update(ids);
    for (ModeCard* card : cards_->cards())
        card->refresh();
}

} // namespace vellorquin::ui
