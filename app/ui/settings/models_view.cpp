#include "app/ui/settings/models_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/library/provider_preset.h"
#include "app/transcription/speech_provider_preset.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/settings/diarization_models_view.h"
#include "app/ui/settings/model_downloads_view.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/flow_layout.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/path_field.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

constexpr const char* kWhisperProjectAddress = "https://github.com/ggml-org/whisper.cpp";

QLineEdit* textField(const QString& placeholder, QWidget* parent, bool secure = false) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

// "Use installed Ollama" promises a local Ollama: it is offered only where its program is on PATH. The preset
// menu still offers the Ollama endpoint for a server that runs elsewhere.
bool ollamaInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("ollama")).isEmpty();
}

// A caption with a symbol before it, for the two file checks.
QHBoxLayout* statusRow(QLabel*& icon, QLabel*& text, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    icon = new QLabel(parent);
    text = textLabel(QString(), TextStyle::caption, false, parent);
    row->addWidget(icon);
    row->addWidget(text, 1);
    return row;
}

void showStatus(QLabel& icon, QLabel& text, bool found, const QString& foundText,
                const QString& missingText) {
    const QString wanted = found ? foundText : missingText;
    if (text.text() == wanted)
        return;
    text.setText(wanted);
    icon.setPixmap(
        symbolPixmap(found ? QStringLiteral("checkmark.circle") : QStringLiteral("exclamationmark.circle"),
                     12, text.palette().color(QPalette::WindowText), text.devicePixelRatioF()));
}

} // namespace

ModelsView::ModelsView(PageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(buildSpeechCard());
    layout->addWidget(buildLanguageCard());
    speakers_ = new DiarizationModelsView(store_, this);
    layout->addWidget(speakers_);
    connections_ = new ProviderConnectionsView(store_, this);
    layout->addWidget(connections_);
    layout->addWidget(buildFooter());

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

QWidget* ModelsView::buildSpeechCard() {
    auto* card = new Panel(this);
    card->addLayout(symbolHeading(QStringLiteral("waveform"), QStringLiteral("Speech recognition"),
                                  TextStyle::title2, card, true));
    speed_ = new DictationSpeedPicker(store_, card);
    card->add(speed_);
    auto* subheading = new QLabel(QStringLiteral("Selected speech model"), card);
    subheading->setFont(ui::font(TextStyle::headline));
    card->add(subheading);

    // A segmented picker that shows no segment for a route other than the two it offers.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* caption = new QLabel(QStringLiteral("Run transcription"), card);
    segments->addWidget(caption);
    segments->addSpacing(12);
    local_ = new QPushButton(QStringLiteral("Local · whisper.cpp"), card);
    cloud_ = new QPushButton(QStringLiteral("Cloud · compatible API"), card);
    for (auto [button, value] : {std::pair{local_, TranscriptionService::kLocalProvider},
                                 std::pair{cloud_, TranscriptionService::kCloudProvider}}) {
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        segments->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, value] {
            store_.updateLibrary(
                [value](LibraryState& library) { library.settings.speechProvider = std::string(value); });
            refresh(); // a click toggles the button itself; the store's value decides
        });
    }
    segments->addStretch();
    card->addLayout(segments);
    card->add(buildLocalGroup());
    card->add(buildCloudGroup());
    return card;
}

QWidget* ModelsView::buildLocalGroup() {
    localGroup_ = new QWidget(this);
    auto* group = new QVBoxLayout(localGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    group->addWidget(textLabel(
        platform::qtText(
            "Choose an installed whisper-cli executable and a compatible GGML model. Audio stays on " +
            std::string(platform_words::kThisMachine) + " for transcription."),
        TextStyle::body, true, localGroup_));
    executable_ = new PathField(
        QStringLiteral("whisper-cli executable"),
        [this] { return store_.library().settings.localExecutable; },
        [this](const std::string& path) {
            store_.updateLibrary([&path](LibraryState& library) { library.settings.localExecutable = path; });
        },
        store_.fileChooser(), localGroup_);
    group->addWidget(executable_);
    model_ = new PathField(
        QStringLiteral("GGML model file"), [this] { return store_.library().settings.localModel; },
        [this](const std::string& path) {
            store_.updateLibrary([&path](LibraryState& library) { library.settings.localModel = path; });
        },
        store_.fileChooser(), localGroup_);
    group->addWidget(model_);
    // A file picked for the local route is saved at once, with the rest of the page's edits: a choice that
    // only lived in memory would be gone after a restart without a word.
    for (PathField* field : {executable_, model_})
        field->setChosen([this] { store_.saveLibrary(); });
    group->addLayout(statusRow(executableIcon_, executableStatus_, localGroup_));
    group->addLayout(statusRow(modelIcon_, modelStatus_, localGroup_));
    downloads_ = new ModelDownloadsView(store_, localGroup_);
    group->addWidget(downloads_);
    setupLink_ = linkButton(QStringLiteral("whisper.cpp setup and models"), localGroup_);
    connect(setupLink_, &QPushButton::clicked, this, [this] {
        if (context_.openURL)
            context_.openURL(kWhisperProjectAddress);
    });
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(setupLink_);
    linkRow->addStretch();
    group->addLayout(linkRow);
    return localGroup_;
}

QWidget* ModelsView::buildCloudGroup() {
    cloudGroup_ = new QWidget(this);
    auto* group = new QVBoxLayout(cloudGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    group->addWidget(
        textLabel(QStringLiteral("Audio is uploaded to the endpoint below. Provider usage charges "
                                 "apply to your account."),
                  TextStyle::body, true, cloudGroup_));
    // The presets wrap onto more lines where the page is too narrow for all of them on one.
    auto* presets = new FlowLayout;
    presets->addWidget(new QLabel(QStringLiteral("Preset"), cloudGroup_));
    for (const SpeechProviderPreset& preset : kSpeechProviderPresets) {
        auto* button = new QPushButton(platform::qtText(std::string(preset.name)), cloudGroup_);
        button->setAccessibleName(button->text());
        presets->addWidget(button);
        speechPresets_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, preset] {
            changeEndpoints([&] {
                store_.updateLibrary([&preset](LibraryState& library) {
                    library.settings.speechEndpoint = std::string(preset.endpoint);
                    library.settings.speechModel = std::string(preset.model);
                });
                store_.setSpeechKey("");
            });
        });
    }
    group->addLayout(presets);
    speechEndpoint_ = textField(QStringLiteral("Transcription endpoint"), cloudGroup_);
    connect(speechEndpoint_, &QLineEdit::textEdited, this, [this](const QString& text) {
        changeEndpoints([&] {
            store_.updateLibrary(
                [&text](LibraryState& library) { library.settings.speechEndpoint = text.toStdString(); });
        });
    });
    group->addWidget(speechEndpoint_);
    speechModel_ = textField(QStringLiteral("Model ID"), cloudGroup_);
    connect(speechModel_, &QLineEdit::textEdited, this, [this](const QString& text) {
        store_.updateLibrary(
            [&text](LibraryState& library) { library.settings.speechModel = text.toStdString(); });
    });
    group->addWidget(speechModel_);
    speechKey_ = textField(QStringLiteral("Speech API key"), cloudGroup_, true);
    connect(speechKey_, &QLineEdit::textEdited, this,
            [this](const QString& text) { store_.setSpeechKey(text.toStdString()); });
    group->addWidget(speechKey_);
    return cloudGroup_;
}

QWidget* ModelsView::buildLanguageCard() {
    auto* card = new Panel(this);
    card->addLayout(symbolHeading(QStringLiteral("sparkles"), QStringLiteral("Language model"),
                                  TextStyle::title2, card, true));
    card->add(textLabel(
        QStringLiteral(
            "Optional text formatting, meeting notes and questions. Ollama runs a language model to "
            "clean up or format recognized text; it does not recognize your speech here. Dictation "
            "with empty processing instructions skips this step. Formatting modes such as Email use "
            "a configured language model and can add delay after Stop."),
        TextStyle::body, true, card));
    card->add(textLabel(
        QStringLiteral(
            "Choose OpenAI-compatible chat completions, native Claude or Gemini, or a local Ollama / LM "
            "Studio server. Text is sent to this endpoint independently of speech recognition. Leave "
            "the model empty for raw transcription; modes can also select their own language "
            "connection."),
        TextStyle::caption, true, card));
    languagePreset_ = new QPushButton(QStringLiteral("Choose language provider preset"), card);
    languagePreset_->setAccessibleName(languagePreset_->text());
    auto* menu = new QMenu(languagePreset_);
    for (const ProviderPreset preset : kAllProviderPresets) {
        QAction* item = menu->addAction(platform::qtText(std::string(menuLabel(preset))));
        connect(item, &QAction::triggered, this,
                [this, preset] { changeEndpoints([&] { store_.chooseProviderPreset(preset); }); });
    }
    languagePreset_->setMenu(menu);
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(languagePreset_);
    presetRow->addStretch();
    card->addLayout(presetRow);
    rewriteEndpoint_ = textField(QStringLiteral("Language model endpoint"), card);
    connect(rewriteEndpoint_, &QLineEdit::textEdited, this, [this](const QString& text) {
        changeEndpoints([&] {
            store_.updateLibrary(
                [&text](LibraryState& library) { library.settings.rewriteEndpoint = text.toStdString(); });
        });
    });
    card->add(rewriteEndpoint_);
    rewriteModel_ = textField(QStringLiteral("Model ID (required for formatting)"), card);
    connect(rewriteModel_, &QLineEdit::textEdited, this, [this](const QString& text) {
        store_.updateLibrary(
            [&text](LibraryState& library) { library.settings.rewriteModel = text.toStdString(); });
    });
    card->add(rewriteModel_);
    ollama_ = new QPushButton(QStringLiteral("Use installed Ollama qwen3:8b"), card);
    ollama_->setAccessibleName(ollama_->text());
    connect(ollama_, &QPushButton::clicked, this,
            [this] { changeEndpoints([&] { store_.useInstalledOllama(); }); });
    ollama_->setVisible(ollamaInstalled());
    auto* ollamaRow = new QHBoxLayout;
    ollamaRow->addWidget(ollama_);
    ollamaRow->addStretch();
    card->addLayout(ollamaRow);
    rewriteKey_ = textField(QStringLiteral("Language API key (empty for local servers)"), card, true);
    connect(rewriteKey_, &QLineEdit::textEdited, this,
            [this](const QString& text) { store_.setRewriteKey(text.toStdString()); });
    card->add(rewriteKey_);
    card->add(textLabel(QStringLiteral("Choosing a provider preset clears the key and model. Enter a model "
                                       "available to your account and save providers."),
                        TextStyle::caption, true, card));
    return card;
}

QWidget* ModelsView::buildFooter() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* keys =
        textLabel(platform::qtText("Keys are stored in " + std::string(platform_words::kKeychain) + "."),
                  TextStyle::caption, true, row);
    keys->setWordWrap(false);
    line->addWidget(keys, 0, Qt::AlignVCenter);
    line->addStretch();
    save_ = new QPushButton(QStringLiteral("Save providers"), row);
    save_->setAccessibleName(save_->text());
    makeProminent(*save_);
    connect(save_, &QPushButton::clicked, this, [this] { saveProviders(); });
    line->addWidget(save_);
    return row;
}

void ModelsView::changeEndpoints(const std::function<void()>& change) {
    const AppSettings& settings = store_.library().settings;
    const std::string speech = settings.speechEndpoint;
    const std::string rewrite = settings.rewriteEndpoint;
    change();
    const AppSettings& changed = store_.library().settings;
    if (changed.speechEndpoint != speech || changed.rewriteEndpoint != rewrite)
        store_.loadKeys();
}

void ModelsView::saveProviders() {
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
    store_.saveKeys();
}

void ModelsView::refresh() {
    const AppSettings& settings = store_.library().settings;
    const bool isLocal = settings.speechProvider == TranscriptionService::kLocalProvider;
    local_->setChecked(isLocal);
    cloud_->setChecked(settings.speechProvider == TranscriptionService::kCloudProvider);
    localGroup_->setVisible(isLocal);
    cloudGroup_->setVisible(!isLocal);

    executable_->refresh();
    model_->refresh();
    showStatus(*executableIcon_, *executableStatus_,
               TranscriptionService::isUsableExecutable(settings.localExecutable),
               QStringLiteral("Executable found"),
               QStringLiteral("Choose an executable to enable local recognition"));
    showStatus(*modelIcon_, *modelStatus_, TranscriptionService::isUsableModel(settings.localModel),
               QStringLiteral("Model file found · validated when transcribing"),
               QStringLiteral("Choose a downloaded GGML model"));

    showText(*speechEndpoint_, platform::qtText(settings.speechEndpoint));
    showText(*speechModel_, platform::qtText(settings.speechModel));
    showText(*speechKey_, platform::qtText(store_.speechKey()));
    showText(*rewriteEndpoint_, platform::qtText(settings.rewriteEndpoint));
    showText(*rewriteModel_, platform::qtText(settings.rewriteModel));
    showText(*rewriteKey_, platform::qtText(store_.rewriteKey()));
}

} // namespace vellorquin::ui
