#pragma once

#include "app/ui/shell/keyed_cards.h"

#include <QWidget>
#include <memory>
#include <vector>

class QAction;
class QPushButton;

namespace vellorquin {
class AppStore;
struct ProviderConnection;
} // namespace vellorquin

namespace vellorquin::ui {

class Panel;
class ProviderConnectionEditor;

// The "Provider connections" card of the Models library page: "New connection" with its two templates, the
// explanation, and one collapsed editor per saved connection in library order. Disabled while the store is
// busy.
class ProviderConnectionsView final : public QWidget {
public:
    explicit ProviderConnectionsView(AppStore& store, QWidget* parent = nullptr);

    // The templates of "New connection": a speech connection to the public transcription service, and a
    // language-model connection to a local Ollama server without a model.
    static ProviderConnection speechTemplate();
    static ProviderConnection languageTemplate();

    Panel* card() const { return card_; }
    QPushButton* newConnectionButton() const { return newConnection_; }
    QAction* speechAction() const { return speech_; }
    QAction* languageAction() const { return language_; }
    const std::vector<ProviderConnectionEditor*>& editors() const { return editors_->cards(); }

private:
    void refresh();
    void add(ProviderConnection connection);

    AppStore& store_;
    Panel* card_;
    QPushButton* newConnection_;
    QAction* speech_;
    QAction* language_;
    std::unique_ptr<KeyedCards<ProviderConnectionEditor>> editors_;
};

} // namespace vellorquin::ui
