#include "app/ui/pages/help_tutorial_view.h"

#include "app/core/app_store.h"
#include "app/desktop/desktop_integration_service.h"
#include "app/library/platform_words.h"
#include "app/ui/pages/privacy_setup_view.h"
#include "app/ui/pages/setup_permissions_view.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vellorquin::ui {
namespace {

QHBoxLayout* labelRow(const QString& symbol, const QString& text, TextStyle style, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel(parent);
    icon->setPixmap(symbolPixmap(symbol, style == TextStyle::title2 ? 20 : 16,
                                 parent->palette().color(QPalette::WindowText), parent->devicePixelRatioF()));
    row->addWidget(icon);
    auto* label = new QLabel(text, parent);
    label->setFont(ui::font(style, style == TextStyle::title2));
    row->addWidget(label);
    row->addStretch();
    return row;
}

Panel* adviceCard(const QString& symbol, const QString& heading,
                  std::initializer_list<std::string_view> texts, QWidget* parent) {
    auto* card = new Panel(parent);
    card->addLayout(labelRow(symbol, heading, TextStyle::headline, card));
    for (std::string_view text : texts)
        card->add(textLabel(platform::qtText(text), TextStyle::body, false, card));
    return card;
}

} // namespace

HelpTutorialView::HelpTutorialView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto* quickStart = new Panel(this);
    QHBoxLayout* heading = labelRow(QStringLiteral("book.closed"), QStringLiteral("A quick start"),
                                    TextStyle::title2, quickStart);
    showGuide_ = new QPushButton(QStringLiteral("Show welcome guide"), quickStart);
    heading->addWidget(showGuide_);
    quickStart->addLayout(heading);
    connect(showGuide_, &QPushButton::clicked, this, [this] { store_.setShowingWelcome(true); });
    quickStart->add(textLabel(
        QStringLiteral("1. Choose a mode in Home. For plain text with the shortest delay, use Dictation."),
        TextStyle::body, false, quickStart));
    shortcuts_ = textLabel(QString(), TextStyle::body, false, quickStart);
    quickStart->add(shortcuts_);
    if (!context.x11Session) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new QLabel(quickStart);
        icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, warningOrange(),
                                     devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        x11Note_ = warningLabel(platform::qtText(integration_messages::kX11SessionRequired), quickStart);
        row->addWidget(x11Note_, 1);
        quickStart->addLayout(row);
    }
    quickStart->add(textLabel(
        QStringLiteral(
            "3. Focus the destination field before Stop. Keep it unchanged until insertion. Without an "
            "editable "
            "destination, use the copy icon in the result overlay; hovering pauses its three-second "
            "dismissal. History keeps the transcript too."),
        TextStyle::body, false, quickStart));
    layout->addWidget(quickStart);

    permissions_ = new SetupPermissionsView(context, this);
    layout->addWidget(permissions_);
    privacy_ = new PrivacySetupView(context, this);
    layout->addWidget(privacy_);

    layout->addWidget(adviceCard(
        QStringLiteral("person.2"), QStringLiteral("Meetings and translation"),
        {"Choose Audio source before recording: Microphone for your voice, System audio for sound from other "
         "apps, or "
         "both with headphones. The app currently saves audio, not video. Get participants’ permission "
         "before "
         "recording.",
         "Live translation: enable it, choose From and To, then Prepare languages. When languages are ready, "
         "record "
         "the meeting. Captions and translated previews can change or pause; the full original recording is "
         "transcribed after Stop.",
         "Speaker separation in Models library creates anonymous speaker labels after Stop. It does not "
         "recognize "
         "people by name. Overlaps and short turns need review.",
         "Use Meetings → Choose folder to change where new audio is stored. Existing files stay put. "
         "Successful audio "
         "is deleted unless retention is on; failed recordings remain available for retry."},
        this));
    layout->addWidget(
        adviceCard(QStringLiteral("book"), QStringLiteral("Names, specialist terms and corrections"),
                   {"Add the correct word in Vocabulary with a blank Replacement to give the recognizer a "
                    "hint. Use a specific "
                    "mistaken phrase and its replacement for repeatable errors. Avoid broad corrections that "
                    "change valid words.",
                    "Edit a saved transcript to fix mistakes. If correction learning is enabled, review and "
                    "approve suggestions "
                    "before they enter your vocabulary. Snippets expand short triggers into longer text."},
                   this));
    layout->addWidget(adviceCard(QStringLiteral("list.bullet.rectangle"), QStringLiteral("Voice workflows"),
                                 {"In Workflows, choose a phrase and add actions to open apps, open "
                                  "websites, search the web or wait. Reorder "
                                  "the steps and save. Use Record command to speak the exact phrase; regular "
                                  "dictation never executes actions. "
                                  "Use Control–Shift–Space anywhere to start and stop command recording. "
                                  "Enabled matches run immediately.",
                                  "Copy JSON shares one workflow. Paste shared JSON into the import area, "
                                  "import it disabled, review its "
                                  "actions, then enable it. Importing never runs a workflow. Action values "
                                  "are included in exports, so review "
                                  "them before sharing.",
                                  "Enabled spoken matches run immediately; Preview / Run offers a manual "
                                  "review. Stop workflow skips remaining "
                                  "steps; apps and pages already opened stay open. Closing windows and "
                                  "automatically starting another app’s "
                                  "voice mode are not supported."},
                                 this));
    layout->addWidget(adviceCard(
        QStringLiteral("wrench.and.screwdriver"), QStringLiteral("If something goes wrong"),
        {"No paste: check that " + std::string(platform_words::kAccessibilityAccess) +
             " are turned on and place your cursor in the target field before Stop. The transcript remains "
             "in "
             "History if focus changes.",
         "Long dictation: Live may need local Whisper recovery when on-device speech cannot finalize all "
         "words. The "
         "saved original audio is used; no automatic cloud audio upload is added.",
         "Silent dictation: stopping without recognized speech returns to Ready, with no paste or empty "
         "transcript. "
         "Actual permission or service failures still show an explanation.",
         "Meeting capture denied: microphone-only recording needs Microphone access. Capturing other apps "
         "needs " +
             std::string(platform_words::kSystemAudioNeeds) +
             ". Change the audio source if system audio is unnecessary."},
        this));

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void HelpTutorialView::refresh() {
    const AppSettings& settings = store_.library().settings;
    shortcuts_->setText(QStringLiteral("2. Use %1 to start and stop. Hold mode uses %2.")
                            .arg(platform::qtText(settings.toggleShortcut.displayName()),
                                 platform::qtText(settings.holdShortcut.displayName())));
}

} // namespace vellorquin::ui
