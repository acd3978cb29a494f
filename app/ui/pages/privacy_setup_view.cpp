#include "app/ui/pages/privacy_setup_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

std::string word(std::string_view text) {
    return std::string(text);
}

} // namespace

PrivacySetupView::PrivacySetupView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store) {
    using namespace platform_words;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(this);
    outer->addWidget(panel);

    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel(panel);
    icon->setPixmap(symbolPixmap(QStringLiteral("lock.shield"), 16, palette().color(QPalette::WindowText),
                                 devicePixelRatioF()));
    heading->addWidget(icon);
    heading->addWidget(textLabel(QStringLiteral("Privacy and storage"), TextStyle::headline, false, panel),
                       1);
    panel->addLayout(heading);

    dataFlow_ = textLabel(QString(), TextStyle::callout, false, panel);
    panel->add(dataFlow_);
    panel->add(textLabel(
        platform::qtText("API keys are stored in " + word(kKeychain) +
                         ". Optional context can add nearby, selected or recently copied text to formatting "
                         "requests. Review those opt-ins in Configuration."),
        TextStyle::caption, true, panel));

    auto* encryption = new QHBoxLayout;
    lockIcon_ = new QLabel(panel);
    encryption->addWidget(lockIcon_);
    encryptionStatus_ = textLabel(QString(), TextStyle::body, false, panel);
    encryption->addWidget(encryptionStatus_, 1);
    encrypt_ = new QPushButton(panel);
    encryption->addWidget(encrypt_);
    panel->addLayout(encryption);
    connect(encrypt_, &QPushButton::clicked, this, [this] { confirmEncryption(); });

    panel->add(textLabel(
        platform::qtText(
            "Encryption protects the current saved library with a key held in " + word(kThisMachine) + "’s " +
            word(kKeychain) +
            ". Audio recordings, exports, synchronized settings and older backups are not encrypted "
            "by this control. It does not protect against malware running as you or an unlocked "
            "compromised computer."),
        TextStyle::caption, true, panel));
    warning_ = warningLabel(QString(), panel);
    panel->add(warning_);

    retain_ = new QCheckBox(QStringLiteral("Keep audio after successful transcription"), panel);
    panel->add(retain_);
    // Only the user's clicks save: setting the box from the store does not.
    connect(retain_, &QCheckBox::clicked, this, [this](bool keep) {
        store_.updateLibrary([keep](LibraryState& library) { library.settings.retainAudio = keep; });
        store_.saveLibrary();
    });
    panel->add(textLabel(
        QStringLiteral("Failed recordings are retained for retry even when successful audio retention "
                       "is off. Deleting a transcript through History also removes its managed audio; "
                       "imported originals are kept."),
        TextStyle::caption, true, panel));
    panel->add(textLabel(
        platform::qtText("This is a development build: " + word(kBuildSigning) +
                         ", and not independently security-audited. The code review found and fixed specific "
                         "issues; it is not a guarantee that every dependency is vulnerability-free."),
        TextStyle::caption, true, panel));

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void PrivacySetupView::refresh() {
    dataFlow_->setText(platform::qtText(store_.dataFlowDescription()));
    const bool encrypted = store_.transcriptEncryptionEnabled();
    lockIcon_->setPixmap(symbolPixmap(encrypted ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"),
                                      16, palette().color(QPalette::WindowText), devicePixelRatioF()));
    encryptionStatus_->setText(encrypted
                                   ? QStringLiteral("Saved transcript library encrypted")
                                   : QStringLiteral("Saved transcript library not encrypted by the app"));
    if (!encrypted)
        encrypt_->setText(QStringLiteral("Enable transcript encryption…"));
    else if (store_.hasPlaintextLibraryCopy())
        encrypt_->setText(QStringLiteral("Finish encryption cleanup…"));
    encrypt_->setVisible(!encrypted || store_.hasPlaintextLibraryCopy());
    encrypt_->setEnabled(!store_.busy());
    warning_->setVisible(store_.vaultWarning().has_value());
    warning_->setText(platform::qtText(store_.vaultWarning().value_or("")));
    retain_->setChecked(store_.library().settings.retainAudio);
    retain_->setEnabled(!store_.busy());
}

void PrivacySetupView::confirmEncryption() {
    using namespace platform_words;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Encrypt the saved transcript library?"));
    box->setInformativeText(
        platform::qtText("The library will need its device " + word(kKeychain) +
                         " key to reopen. Keep a secure export of important transcripts before moving "
                         "to another computer. The existing "
                         "library is removed only after a verified encrypted copy is saved. Audio and "
                         "older backups remain separate."));
    QPushButton* encrypt = box->addButton(QStringLiteral("Encrypt library"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, encrypt](QAbstractButton* clicked) {
        if (clicked == encrypt)
            store_.enableTranscriptEncryption();
    });
    confirmation_ = box;
    box->open();
}

} // namespace vellorquin::ui
