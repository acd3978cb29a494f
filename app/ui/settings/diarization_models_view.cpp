#include "app/ui/settings/diarization_models_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

namespace vellorquin::ui {
namespace {

constexpr int kProgressSteps = 1000;

} // namespace

DiarizationModelsView::DiarizationModelsView(AppStore& store, QWidget* parent)
    : Panel(parent), store_(store), models_(store.diarizationModels()) {
    addLayout(symbolHeading(QStringLiteral("person.2.wave.2"),
                            QStringLiteral("Offline meeting speaker labels"), TextStyle::headline, this));
    // The system requirement and the model format of the other platform do not apply here.
    add(textLabel(platform::qtText("Corvenna separates speakers on " +
                                   std::string(platform_words::kThisMachine) +
                                   " using verified models (about 22 MB). Requires timestamped speech "
                                   "recognition. Speaker numbers are anonymous; short turns and overlapping "
                                   "voices may be uncertain. Your audio is not sent to the model host."),
                  TextStyle::caption, true, this));
    toggle_ = new QCheckBox(QStringLiteral("Separate speakers in meeting transcripts"), this);
    toggle_->setAccessibleName(toggle_->text());
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { setSeparation(on); });
    add(toggle_);
    status_ = textLabel(QString(), TextStyle::caption, true, this);
    add(status_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, kProgressSteps);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("Speaker model download progress"));
    add(progress_);
    cancel_ = new QPushButton(QStringLiteral("Cancel speaker model download"), this);
    cancel_->setAccessibleName(cancel_->text());
    // Cancels the running install's task; nothing when the service holds none.
    connect(cancel_, &QPushButton::clicked, this, [this] { models_.task().cancel(); });
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addWidget(cancel_);
    cancelRow->addStretch();
    addLayout(cancelRow);

    installRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(installRow_);
    row->setContentsMargins(0, 0, 0, 0);
    install_ = new QPushButton(installRow_);
    remove_ = destructiveButton(QStringLiteral("Remove speaker models…"), installRow_);
    remove_->setAccessibleName(remove_->text());
    row->addWidget(install_);
    row->addWidget(remove_);
    row->addStretch();
    connect(install_, &QPushButton::clicked, this, [this] { models_.install(); });
    connect(remove_, &QPushButton::clicked, this, [this] { askToRemove(); });
    add(installRow_);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void DiarizationModelsView::refresh() {
    const bool busy = store_.busy();
    const bool downloading = models_.isDownloading();
    toggle_->setEnabled(!busy);
    if (toggle_->isChecked() != store_.library().settings.enableSpeakerSeparation) {
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(store_.library().settings.enableSpeakerSeparation);
    }
    const QString status = platform::qtText(models_.status());
    if (status_->text() != status)
        status_->setText(status);
    progress_->setVisible(downloading);
    cancel_->setVisible(downloading);
    if (downloading)
        progress_->setValue(static_cast<int>(std::lround(models_.progress() * kProgressSteps)));
    installRow_->setVisible(!downloading);
    setAreaEnabled(*installRow_, !busy);
    // A build that names no speaker models has nothing to download: the status line says so.
    install_->setEnabled(models_.isAvailable());
    const QString install = models_.isInstalled() ? QStringLiteral("Reinstall verified speaker models")
                                                  : QStringLiteral("Download speaker models");
    if (install_->text() != install) {
        install_->setText(install);
        install_->setAccessibleName(install);
    }
    remove_->setVisible(models_.isInstalled());
}

void DiarizationModelsView::setSeparation(bool on) {
    if (store_.library().settings.enableSpeakerSeparation == on)
        return;
    store_.updateLibrary([on](LibraryState& library) { library.settings.enableSpeakerSeparation = on; });
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

void DiarizationModelsView::askToRemove() {
    if (confirmation_)
        return;
    auto* dialog =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove the downloaded speaker models?"),
                        QStringLiteral("Remove the downloaded speaker models?"), QMessageBox::NoButton, this);
    dialog->setInformativeText(QStringLiteral(
        "Transcript text and existing speaker labels are kept. You can download the models again."));
    QPushButton* confirm =
        dialog->addButton(QStringLiteral("Remove speaker models"), QMessageBox::DestructiveRole);
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm] {
        if (dialog->clickedButton() == confirm)
            remove();
    });
    confirmation_ = dialog;
    dialog->open();
}

void DiarizationModelsView::remove() {
    try {
        models_.remove();
    } catch (const std::exception& failure) {
        store_.setError(failure.what());
        return;
    }
    // Turning separation off saves once; the switch's own handler saves only for a change, so one save
    // writes what both would.
    store_.updateLibrary([](LibraryState& library) { library.settings.enableSpeakerSeparation = false; });
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

} // namespace vellorquin::ui
