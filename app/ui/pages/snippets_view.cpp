#include "app/ui/pages/snippets_view.h"

#include "app/core/app_store.h"
#include "app/ui/pages/snippet_card.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

SnippetsView::SnippetsView(PageContext& context, QWidget* parent) : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* intro = new Panel(this);
    QLabel* title = textLabel(QStringLiteral("Say less. Write more."), TextStyle::title2, false, intro);
    title->setFont(ui::font(TextStyle::title2, true));
    intro->add(title);
    intro->add(textLabel(
        QStringLiteral("A spoken trigger expands into saved text after recognition, before formatting. "
                       "Use a distinctive phrase, such as insert my signature. Expansion matches "
                       "whole words and ignores case."),
        TextStyle::body, true, intro));
    newSnippet_ = new QPushButton(symbolIcon(QStringLiteral("plus"), palette().color(QPalette::ButtonText)),
                                  QStringLiteral("New snippet"), intro);
    connect(newSnippet_, &QPushButton::clicked, this, [this] {
        store_.updateLibrary([](LibraryState& library) { library.snippets.push_back(TextSnippet{}); });
        store_.saveLibrary();
    });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(newSnippet_);
    buttonRow->addStretch();
    intro->addLayout(buttonRow);
    layout->addWidget(intro);

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    layout->addLayout(cards);
    cards_ = std::make_unique<KeyedCards<SnippetCard>>(
        *cards, [this](const platform::Uuid& id) { return new SnippetCard(store_, id, this); });

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void SnippetsView::refresh() {
    std::vector<platform::Uuid> ids;
    for (const TextSnippet& snippet : store_.library().snippets)
        ids.push_back(snippet.id);
    cards_->update(ids);
    for (SnippetCard* card : cards_->cards())
        card->refresh();
}

} // namespace vellorquin::ui
