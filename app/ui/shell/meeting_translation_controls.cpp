#include "app/ui/shell/meeting_translation_controls.h"

#include "app/core/app_store.h"
#include "app/library/app_error.h"
#include "app/library/provider_credential_identity.h"
#include "app/meetings/live_meeting_translation.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/url.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

using Engine = LiveMeetingTranslation::Engine;

constexpr const char* kConfigureEndpoint = "Configure a valid text provider endpoint.";

QString explanationFor(Engine engine) {
    return engine == Engine::apple
               ? QStringLiteral(
                     "On-device translation uses installed language pairs. Its active session starts "
                     "with the meeting and is released after Stop.")
               : QStringLiteral(
                     "Uses the saved default text provider and model in Configuration. A cloud provider "
                     "receives caption text; a local provider stays on this computer. It is warmed at "
                     "meeting start; no other app’s shared model is forcibly unloaded afterward.");
}

} // namespace

MeetingTranslationControls::MeetingTranslationControls(AppStore& store, LiveMeetingTranslation& service,
                                                       QWidget* parent)
    : QWidget(parent), store_(store), service_(service) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    toggle_ = new QCheckBox(QStringLiteral("Live translation"), this);
    layout->addWidget(toggle_);
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
        store_.updateLibrary([on](LibraryState& library) { library.settings.meetingLiveTranslation = on; });
        if (!on)
            service_.reset();
        saveAfterChange();
    });

    details_ = new QWidget(this);
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    auto* engineRow = new QHBoxLayout;
    // Each picker is named by its label, the buddy of the picker: a picker alone is named by its choice.
    auto* engineLabel = new QLabel(QStringLiteral("Translation engine"), details_);
    engineRow->addWidget(engineLabel);
    engine_ = new QComboBox(details_);
    engineLabel->setBuddy(engine_);
    engine_->addItem(QStringLiteral("On-device"), static_cast<int>(Engine::apple));
    engine_->addItem(QStringLiteral("Configured language model"), static_cast<int>(Engine::languageModel));
    engineRow->addWidget(engine_);
    engineRow->addStretch();
    details->addLayout(engineRow);
    connect(engine_, &QComboBox::activated, this, [this](int index) {
        service_.selectEngine(static_cast<Engine>(engine_->itemData(index).toInt()));
        refresh();
    });

    auto* languageRow = new QHBoxLayout;
    auto* fromLabel = new QLabel(QStringLiteral("From"), details_);
    languageRow->addWidget(fromLabel);
    from_ = new QComboBox(details_);
    fromLabel->setBuddy(from_);
    languageRow->addWidget(from_);
    auto* arrow = new QLabel(details_);
    arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.right"), 14, palette().color(QPalette::Text),
                                  devicePixelRatioF()));
    languageRow->addWidget(arrow);
    auto* toLabel = new QLabel(QStringLiteral("To"), details_);
    languageRow->addWidget(toLabel);
    to_ = new QComboBox(details_);
    toLabel->setBuddy(to_);
    languageRow->addWidget(to_);
    prepare_ = new QPushButton(QStringLiteral("Prepare languages"), details_);
    languageRow->addWidget(prepare_);
    languageRow->addStretch();
    details->addLayout(languageRow);
    connect(from_, &QComboBox::activated, this, [this] { languageChosen(*from_, true); });
    connect(to_, &QComboBox::activated, this, [this] { languageChosen(*to_, false); });
    connect(prepare_, &QPushButton::clicked, this, [this] { prepareLanguages(); });

    explanation_ = textLabel(QString(), TextStyle::caption, true, details_);
    details->addWidget(explanation_);
    details->addWidget(
        textLabel(QStringLiteral("Translation processes bounded recent speech while recording. "
                                 "Updates can lag or revise earlier words. The original meeting "
                                 "transcript is saved after Stop."),
                  TextStyle::caption, true, details_));
    status_ = textLabel(QString(), TextStyle::caption, true, details_);
    details->addWidget(status_);
    error_ = warningLabel(QString(), details_);
    details->addWidget(error_);
    layout->addWidget(details_);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void MeetingTranslationControls::fillLanguages(QComboBox& picker, const std::string& selection) {
    const auto& languages = service_.languages();
    // The store announces changes ten times a second while recording: refill only when something changed.
    QStringList filled{platform::qtText(selection)};
    for (const auto& language : languages)
        filled << platform::qtText(language.id) << platform::qtText(language.name);
    if (picker.property("filled").toStringList() == filled && picker.count() > 0)
        return;
    picker.setProperty("filled", filled);
    picker.clear();
    const bool listed =
        std::any_of(languages.begin(), languages.end(),
                    [&](const LiveMeetingTranslation::Language& l) { return l.id == selection; });
    if (!listed) {
        // A saved language the system does not list still shows as the current value.
        const QLocale locale(platform::qtText(selection));
        const QString name = selection.empty() || locale.language() == QLocale::C
                                 ? platform::qtText(selection)
                                 : QLocale::languageToString(locale.language());
        picker.addItem(name, platform::qtText(selection));
    }
    for (const auto& language : languages)
        picker.addItem(platform::qtText(language.name), platform::qtText(language.id));
    picker.setCurrentIndex(picker.findData(platform::qtText(selection)));
}

void MeetingTranslationControls::languageChosen(QComboBox& picker, bool from) {
    const std::string id = picker.currentData().toString().toStdString();
    store_.updateLibrary([&](LibraryState& library) {
        (from ? library.settings.meetingTranslationFrom : library.settings.meetingTranslationTo) = id;
    });
    service_.reset(); // a new language discards any earlier preparation
    saveAfterChange();
}

void MeetingTranslationControls::saveAfterChange() {
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
    refresh();
}

void MeetingTranslationControls::prepareLanguages() {
    const AppSettings settings = store_.library().settings;
    if (service_.engine() == Engine::apple) {
        service_.prepare(settings.meetingTranslationFrom, settings.meetingTranslationTo);
        return;
    }
    try {
        const auto endpoint = platform::Url::parse(settings.rewriteEndpoint);
        if (!endpoint || !endpoint->scheme || !endpoint->host)
            throw AppError(kConfigureEndpoint);
        const std::string key = store_.keychain().load(
            "default-rewrite-" + ProviderCredentialIdentity::originHash(settings.rewriteEndpoint));
        service_.prepareLanguageModel(settings.meetingTranslationFrom, settings.meetingTranslationTo,
                                      *endpoint, settings.rewriteModel, key);
    } catch (const std::exception& failure) {
        store_.setError(failure.what());
    }
}

void MeetingTranslationControls::refresh() {
    const AppSettings& settings = store_.library().settings;
    setAreaEnabled(*this, !store_.busy());
    toggle_->setChecked(settings.meetingLiveTranslation);
    details_->setVisible(settings.meetingLiveTranslation);
    engine_->setCurrentIndex(engine_->findData(static_cast<int>(service_.engine())));
    fillLanguages(*from_, settings.meetingTranslationFrom);
    fillLanguages(*to_, settings.meetingTranslationTo);
    explanation_->setText(explanationFor(service_.engine()));
    status_->setText(platform::qtText(service_.status()));
    error_->setVisible(service_.error().has_value());
    error_->setText(service_.error() ? platform::qtText(*service_.error()) : QString());
}

LiveMeetingTranslationPanel::LiveMeetingTranslationPanel(LiveMeetingTranslation& service, QWidget* parent)
    : QWidget(parent), service_(service) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(QStringLiteral("character.bubble"), 16, palette().color(QPalette::Text),
                                 devicePixelRatioF()));
    heading->addWidget(icon);
    heading->addWidget(
        textLabel(QStringLiteral("Live translation · provisional"), TextStyle::headline, false, this), 1);
    layout->addLayout(heading);
    original_ = textLabel(QString(), TextStyle::callout, true, this);
    makeSelectable(*original_);
    layout->addWidget(original_);
    translated_ = textLabel(QString(), TextStyle::body, false, this);
    QFont title3 = ui::font(TextStyle::body, true);
    title3.setPixelSize(15);
    translated_->setFont(title3);
    makeSelectable(*translated_);
    layout->addWidget(translated_);
    status_ = textLabel(QString(), TextStyle::caption, true, this);
    layout->addWidget(status_);
    error_ = warningLabel(QString(), this);
    error_->setFont(ui::font(TextStyle::body));
    layout->addWidget(error_);
    refresh();
}

void LiveMeetingTranslationPanel::refresh() {
    original_->setVisible(!service_.original().empty());
    original_->setText(platform::qtText(service_.original()));
    translated_->setText(service_.translated().empty()
                             ? QStringLiteral("Translated captions will appear here while you speak.")
                             : platform::qtText(service_.translated()));
    status_->setText(platform::qtText(service_.status()));
    error_->setVisible(service_.error().has_value());
    error_->setText(service_.error() ? platform::qtText(*service_.error()) : QString());
}

} // namespace vellorquin::ui
