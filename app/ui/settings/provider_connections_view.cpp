#include "app/ui/settings/provider_connections_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/library/provider_preset.h"
#include "app/transcription/speech_provider_preset.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

// The public transcription service's preset whose model is "whisper-1".
const SpeechProviderPreset& whisperPreset() {
    return *std::ranges::find(kSpeechProviderPresets, std::string_view("openai-whisper"),
                              &SpeechProviderPreset::id);
}

} // namespace

ProviderConnection ProviderConnectionsView::speechTemplate() {
    ProviderConnection connection;
    connection.name = "Speech connection";
    connection.kind = "speech";
    connection.endpoint = std::string(whisperPreset().endpoint);
    connection.model = std::string(whisperPreset().model);
    return connection;
}

ProviderConnection ProviderConnectionsView::languageTemplate() {
    ProviderConnection connection;
    connection.name = "Language connection";
    connection.kind = "rewrite";
    connection.endpoint = std::string(endpoint(ProviderPreset::ollama));
    return connection;
}

ProviderConnectionsView::ProviderConnectionsView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new Panel(this);
    layout->addWidget(card_);

    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("Provider connections"), TextStyle::headline, false, card_),
                      1);
    newConnection_ = new QPushButton(QStringLiteral("New connection"), card_);
    auto* menu = new QMenu(newConnection_);
    speech_ = menu->addAction(QStringLiteral("Speech API"));
    language_ = menu->addAction(QStringLiteral("Language model"));
    newConnection_->setMenu(menu);
    header->addWidget(newConnection_);
    card_->addLayout(header);
    connect(speech_, &QAction::triggered, this, [this] { add(speechTemplate()); });
    connect(language_, &QAction::triggered, this, [this] { add(languageTemplate()); });

    card_->add(
        textLabel(QStringLiteral("Assign an independent connection to each mode. Every connection stores its "
                                 "own key in %1, tied to its ID and endpoint origin (scheme, host and "
                                 "port). Changing hosts requires a new key; keys are excluded from exports "
                                 "and sync. A connection with no key never falls back to your default "
                                 "provider's key.")
                      .arg(platform::qtText(platform_words::kKeychain)),
                  TextStyle::caption, true, card_));

    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    card_->addLayout(list);
    editors_ = std::make_unique<KeyedCards<ProviderConnectionEditor>>(
        *list, [this](const platform::Uuid& id) { return new ProviderConnectionEditor(store_, id, card_); });

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ProviderConnectionsView::add(ProviderConnection connection) {
    store_.updateLibrary(
        [&](LibraryState& library) { library.connections.push_back(std::move(connection)); });
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

void ProviderConnectionsView::refresh() {
    std::vector<platform::Uuid> ids;
    for (const ProviderConnection& connection : store_.library().connections)
        ids.push_back(connection.id);
    editors_->update(ids);
    for (ProviderConnectionEditor* editor : editors_->cards())
        editor->refresh();
    setAreaEnabled(*card_, !store_.busy());
}

} // namespace vellorquin::ui
