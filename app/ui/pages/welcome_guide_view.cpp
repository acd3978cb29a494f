#include "app/ui/pages/welcome_guide_view.h"

#include "app/core/app_store.h"
#include "app/desktop/desktop_integration_service.h"
#include "app/library/platform_words.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/shell/file_size_text.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

const QStringList& WelcomeGuideView::titles() {
    static const QStringList list{
        QStringLiteral("Turn speech into text"),
        QStringLiteral("Paste where you’re typing"),
        QStringLiteral("Capture meetings"),
        QStringLiteral("Stay in control of your data"),
    };
    return list;
}

WelcomeGuideView::WelcomeGuideView(PageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setFixedSize(620, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(22);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(QStringLiteral("waveform"), 20, palette().color(QPalette::WindowText),
                                 devicePixelRatioF()));
    auto* welcome = new QLabel(QStringLiteral("Welcome to Lumaret"), this);
    welcome->setFont(ui::font(TextStyle::title2, true));
    header->addWidget(icon);
    header->addWidget(welcome);
    header->addStretch();
    counter_ = textLabel(QString(), TextStyle::caption, true, this);
    counter_->setWordWrap(false);
    header->addWidget(counter_);
    layout->addLayout(header);

    title_ = new QLabel(this);
    title_->setFont(ui::font(TextStyle::title, true));
    layout->addWidget(title_);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(contentLayout_);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    skip_ = new QPushButton(QStringLiteral("Skip for now"), this);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    primary_ = new QPushButton(this);
    primary_->setDefault(true);
    buttons->addWidget(skip_);
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(primary_);
    layout->addLayout(buttons);
    layout->addWidget(textLabel(QStringLiteral("You can reopen this guide anytime in Help & Tutorial."),
                                TextStyle::caption, true, this));

    connect(skip_, &QPushButton::clicked, this, [this] { complete(); });
    connect(back_, &QPushButton::clicked, this, [this] { showStep(step_ - 1); });
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (step_ < titles().size() - 1)
            showStep(step_ + 1);
        else
            complete();
    });
    // The shortcut of step 0 follows the settings while the guide is open.
    observer_ = new StoreObserver(
        context_.store, [this] { showStep(step_); }, this);
    showStep(0);
}

void WelcomeGuideView::showStep(int step) {
    step_ = step;
    const auto count = titles().size();
    counter_->setText(QStringLiteral("%1 of %2").arg(step_ + 1).arg(count));
    title_->setText(titles().value(step_));
    back_->setVisible(step_ >= 1);
    primary_->setText(step_ == count - 1 ? QStringLiteral("Get started") : QStringLiteral("Next"));

    if (content_)
        content_->deleteLater();
    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(22);
    accessibility_ = nullptr;
    downloadModel_ = nullptr;
    const auto text = [&](const char* sentence) {
        rows->addWidget(textLabel(QString::fromUtf8(sentence), TextStyle::body, true, content_));
    };
    switch (step_) {
    case 0: {
        text("Choose Live for words as you speak, or Accurate to use your selected speech model after Stop. "
             "Start "
             "and stop with the recording button or your global shortcut.");
        if (context_.x11Session) {
            auto* shortcut = new QWidget(content_);
            auto* line = new QHBoxLayout(shortcut);
            line->setContentsMargins(0, 0, 0, 0);
            auto* keyboard = new QLabel(shortcut);
            keyboard->setPixmap(
                symbolPixmap(QStringLiteral("keyboard"), 16, secondaryText(*this), devicePixelRatioF()));
            line->addWidget(keyboard);
            line->addWidget(
                textLabel(platform::qtText(context_.store.library().settings.toggleShortcut.displayName() +
                                           " to toggle recording"),
                          TextStyle::body, true, shortcut),
                1);
            rows->addWidget(shortcut);
        } else {
            addX11Note(*rows);
        }
        text("Microphone access is requested only when you start recording. You can review and copy the "
             "result in "
             "Home.");
        addModelPrompt(*rows);
        break;
    }
    case 1: {
        // Pasting into other programs needs an X display.
        if (!context_.x11Session) {
            addX11Note(*rows);
            break;
        }
        text("Click a text field in another app first, then use your global shortcut to start and stop. Keep "
             "focus "
             "in that field until the final text is inserted.");
        rows->addWidget(
            textLabel(QStringLiteral("Auto-paste needs %1 turned on in %2. Recording inside Lumaret "
                                     "is useful for reviewing and copying text here.")
                          .arg(platform::qtText(platform_words::kAccessibilityAccess),
                               platform::qtText(platform_words::kAccessibilitySettings)),
                      TextStyle::body, true, content_));
        // Only a settings program that covers them can be opened.
        if (!context_.setupDestination.canOpen(QStringLiteral("Accessibility")))
            break;
        accessibility_ = new QPushButton(QStringLiteral("Open Accessibility settings"), content_);
        connect(accessibility_, &QPushButton::clicked, this,
                [this] { context_.setupDestination.open(QStringLiteral("Accessibility")); });
        auto* holder = new QHBoxLayout;
        holder->addWidget(accessibility_);
        holder->addStretch();
        rows->addLayout(holder);
        break;
    }
    case 2:
        text("In Meetings, choose microphone, system audio, or both. Audio only is currently supported. "
             "Obtain the "
             "participants’ permission before recording.");
        text("For live translation, choose From and To and prepare the languages before recording. Speaker "
             "labels "
             "and the final original transcript are produced after Stop.");
        text("Choose a folder for new meeting recordings. Enable audio retention if you want successful "
             "audio files "
             "kept afterward.");
        break;
    default:
        rows->addWidget(textLabel(
            platform::qtText("Local speech recognition stays on " +
                             std::string(platform_words::kThisMachine) +
                             ". Cloud speech sends audio; cloud formatting sends text. Review your selected "
                             "provider before recording."),
            TextStyle::body, true, content_));
        rows->addWidget(
            textLabel(platform::qtText(
                          "API keys use " + std::string(platform_words::kKeychain) +
                          ". You can enable encrypted transcript storage in Help & Tutorial. Audio, exports "
                          "and old backups are separate; retention and failed-recording recovery are "
                          "explained there."),
                      TextStyle::body, true, content_));
        text("External links now ask before controlling recording or importing a file. Optional context, "
             "Calendar "
             "and local automation stay under your control.");
        break;
    }
    contentLayout_->addWidget(content_);
}

// Without an X display no global shortcut or paste into another program works: the guide says so in their
// place.
void WelcomeGuideView::addX11Note(QVBoxLayout& rows) {
    QLabel* note = nullptr;
    rows.addWidget(warningRow(note, content_));
    note->setText(platform::qtText(integration_messages::kX11SessionRequired));
}

const LocalModelDescriptor* WelcomeGuideView::recommendedModel() const {
    for (const LocalModelDescriptor& model : context_.store.modelDownloads().catalog())
        if (model.id == LocalModelDescriptor::kRecommendedID)
            return &model;
    return nullptr;
}

// A fresh install has no model for the local route: the guide offers the recommended one, whose download
// then runs on the Models library page.
void WelcomeGuideView::addModelPrompt(QVBoxLayout& rows) {
    const AppSettings& settings = context_.store.library().settings;
    const LocalModelDescriptor* model = recommendedModel();
    if (!model || settings.speechProvider != TranscriptionService::kLocalProvider ||
        TranscriptionService::isUsableModel(settings.localModel))
        return;
    rows.addWidget(textLabel(QStringLiteral("Local transcription needs a speech model before your first "
                                            "dictation. The recommended one is %1 (%2); Models library "
                                            "offers the others.")
                                 .arg(platform::qtText(model->name), fileSizeText(model->byteCount)),
                             TextStyle::body, false, content_));
    downloadModel_ = new QPushButton(QStringLiteral("Download recommended model"), content_);
    downloadModel_->setAccessibleName(downloadModel_->text());
    connect(downloadModel_, &QPushButton::clicked, this, [this] {
        ModelDownloadService& downloads = context_.store.modelDownloads();
        if (const LocalModelDescriptor* recommended = recommendedModel();
            recommended && !downloads.installed().contains(recommended->id))
            downloads.download(*recommended);
        context_.store.setPage(SidebarPage::models);
        complete();
    });
    auto* holder = new QHBoxLayout;
    holder->addWidget(downloadModel_);
    holder->addStretch();
    rows.addLayout(holder);
}

QStringList WelcomeGuideView::contentTexts() const {
    QStringList texts;
    if (content_)
        for (QLabel* label : content_->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts.append(label->text());
    return texts;
}

void WelcomeGuideView::complete() {
    context_.store.completeWelcomeGuide();
}

} // namespace vellorquin::ui
