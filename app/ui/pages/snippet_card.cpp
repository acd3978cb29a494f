#include "app/ui/pages/snippet_card.h"

#include "app/core/app_store.h"
#include "app/ui/shell/form_controls.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

namespace vellorquin::ui {
SnippetCard::SnippetCard(AppStore& store, const platform::Uuid& id, QWidget* parent)
    : Panel(parent), store_(store), id_(id) {
    trigger_ = new QLineEdit(this);
    trigger_->setPlaceholderText(QStringLiteral("Spoken trigger"));
    trigger_->setAccessibleName(QStringLiteral("Spoken trigger"));
    connect(trigger_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](TextSnippet& snippet) { snippet.trigger = text.toStdString(); });
    });
    add(trigger_);

    text_ = textEditor(100, this);
    text_->setAccessibleName(QStringLiteral("Snippet text"));
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = text_->toPlainText().toStdString();
        edit([&](TextSnippet& snippet) { snippet.text = text; });
    });
    add(text_);

    auto* actions = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Save snippet"), this);
    connect(save_, &QPushButton::clicked, this, [this] { store_.saveLibrary(); });
    actions->addWidget(save_);
    actions->addStretch();
    remove_ = destructiveButton(QStringLiteral("Remove"), this);
    connect(remove_, &QPushButton::clicked, this, [this] {
        const platform::Uuid gone = id_; // the card goes away with its snippet
        AppStore& appStore = store_;
        appStore.updateLibrary([&gone](LibraryState& library) {
            std::erase_if(library.snippets,
                          [&gone](const TextSnippet& snippet) { return snippet.id == gone; });
        });
        appStore.saveLibrary();
    });
    actions->addWidget(remove_);
    addLayout(actions);

    refresh();
}

const TextSnippet* SnippetCard::snippet() const {
    return elementWithId(store_.library().snippets, id_);
}

void SnippetCard::edit(const std::function<void(TextSnippet&)>& change) {
    if (!snippet())
        return;
    store_.updateLibrary([&](LibraryState& library) {
        if (TextSnippet* found = elementWithId(library.snippets, id_))
            change(*found);
    });
}

void SnippetCard::refresh() {
    const TextSnippet* current = snippet();
    if (!current)
        return; // the card leaves with the page's next update
    showText(*trigger_, platform::qtText(current->trigger));
    showText(*text_, platform::qtText(current->text));
    // The trigger must hold more than white space; the text only has to be non-empty (one space will do).
    save_->setEnabled(!platform::unicode::trimmed(current->trigger).empty() && !current->text.empty());
    // Every snippet has its Save and Remove: they say whose, by its trigger.
    const QString trigger = platform::qtText(current->trigger);
    save_->setAccessibleName(nameActingOn(save_->text(), trigger));
    remove_->setAccessibleName(nameActingOn(QStringLiteral("Remove snippet"), trigger));
}

} // namespace vellorquin::ui
