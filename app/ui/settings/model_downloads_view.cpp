#include "app/ui/settings/model_downloads_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/transcription/model_download_service.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/shell/file_size_text.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/path_field.h"
#include "app/ui/shell/steady_controls.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <initializer_list>

namespace vellorquin::ui {
namespace {

constexpr int kProgressSteps = 1000;

// After a failed download while the local route has no model (a fresh install, offline): the model file a
// user may already have is chosen in the field above the downloads.
QString ownModelHint() {
    return QStringLiteral("To use a GGML model file already on %1, click %2 next to GGML model file above.")
        .arg(platform::qtText(platform_words::kThisMachine), QString::fromUtf8(PathField::kChooseLabel));
}

// A model's buttons say for assistive technologies which model they act on: their texts are alike on every
// row, the model's name is in a label of its own.
void setText(QAbstractButton& button, const QString& text, const LocalModelDescriptor& model) {
    if (button.text() != text) {
        button.setText(text);
        button.setAccessibleName(nameActingOn(text, platform::qtText(model.name)));
    }
}

} // namespace

ModelDownloadsView::ModelDownloadsView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), downloads_(store.modelDownloads()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Download multilingual speech models"), this);
    heading->setFont(ui::font(TextStyle::headline));
    layout->addWidget(heading);
    explanation_ = textLabel(QString(), TextStyle::caption, true, this);
    layout->addWidget(explanation_);

    for (const LocalModelDescriptor& model : downloads_.catalog()) {
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        Row row{model,
                textLabel(platform::qtText(model.name), TextStyle::body, false, this),
                textLabel(fileSizeText(model.byteCount), TextStyle::caption, true, this),
                new QPushButton(QStringLiteral("Download"), this),
                new QPushButton(QStringLiteral("Use model"), this),
                destructiveButton(QStringLiteral("Remove…"), this),
                nullptr,
                nullptr};
        row.failure = warningRow(row.failureText, this);
        row.name->setWordWrap(false);
        texts->addWidget(row.name);
        texts->addWidget(row.size);
        line->addLayout(texts);
        line->addStretch();
        for (QPushButton* button : {row.download, row.use, row.remove}) {
            button->setAccessibleName(nameActingOn(button->text(), platform::qtText(model.name)));
            line->addWidget(button);
        }
        layout->addLayout(line);
        layout->addWidget(row.failure);
        connect(row.download, &QPushButton::clicked, this, [this, model] { downloads_.download(model); });
        connect(row.use, &QPushButton::clicked, this, [this, model] { use(model); });
        connect(row.remove, &QPushButton::clicked, this, [this, model] { askToRemove(model); });
        rows_.push_back(row);
    }

    progress_ = new QProgressBar(this);
    progress_->setRange(0, kProgressSteps);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("Download progress"));
    layout->addWidget(progress_);
    cancel_ = new QPushButton(QStringLiteral("Cancel download"), this);
    cancel_->setAccessibleName(cancel_->text());
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addWidget(cancel_);
    cancelRow->addStretch();
    layout->addLayout(cancelRow);
    // Cancels the running download's task; nothing when the service holds none.
    connect(cancel_, &QPushButton::clicked, this, [this] { downloads_.task().cancel(); });
    status_ = textLabel(QString(), TextStyle::caption, true, this);
    layout->addWidget(status_);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ModelDownloadsView::refresh() {
    // Lumaret ships its own whisper-cli, which the settings find at start-up: only without a usable one is
    // another needed.
    QString explanation = QStringLiteral("Downloads use the official whisper.cpp model repository, check "
                                         "disk space, and verify size and SHA256 "
                                         "before installing. Canceled downloads restart from the beginning.");
    if (!TranscriptionService::isUsableExecutable(store_.library().settings.localExecutable))
        explanation += QStringLiteral(" A whisper-cli executable is required to use them.");
    if (explanation_->text() != explanation)
        explanation_->setText(explanation);
    const bool active = downloads_.activeModelID().has_value();
    const bool busy = store_.busy();
    const std::string& chosen = store_.library().settings.localModel;
    const std::optional<ModelDownloadService::Failure>& failure = downloads_.failure();
    for (const Row& row : rows_) {
        const auto installed = downloads_.installed().find(row.model.id);
        const bool isInstalled = installed != downloads_.installed().end();
        row.download->setVisible(!isInstalled);
        row.download->setEnabled(!active);
        row.use->setVisible(isInstalled);
        row.remove->setVisible(isInstalled);
        if (isInstalled)
            setText(*row.use,
                    installed->second.string() == chosen ? QStringLiteral("Selected")
                                                         : QStringLiteral("Use model"),
                    row.model);
        row.use->setEnabled(!busy);
        row.remove->setEnabled(!busy && !active);
        const bool failed = failure && failure->modelID == row.model.id;
        showPart(*row.failure, failed);
        if (!failed)
            continue;
        QString said = platform::qtText(failure->message);
        if (!TranscriptionService::isUsableModel(chosen))
            said += QLatin1Char(' ') + ownModelHint();
        if (row.failureText->text() != said)
            row.failureText->setText(said);
    }
    // The failure is said at its row; the status line would only repeat it.
    showPart(*status_, !failure);
    showPart(*progress_, active);
    showPart(*cancel_, active);
    if (active)
        progress_->setValue(static_cast<int>(std::lround(downloads_.progress() * kProgressSteps)));
    const QString status = platform::qtText(downloads_.status());
    if (status_->text() != status)
        status_->setText(status);
}

void ModelDownloadsView::showPart(QWidget& part, bool shown) {
    if (part.isHidden() != shown)
        return;
    keepPlaceWhenHidden(part, !shown && underMouse());
    part.setVisible(shown);
}

void ModelDownloadsView::releasePlaces() {
    for (const Row& row : rows_)
        keepPlaceWhenHidden(*row.failure, false);
    for (QWidget* part : std::initializer_list<QWidget*>{progress_, cancel_, status_})
        keepPlaceWhenHidden(*part, false);
}

void ModelDownloadsView::leaveEvent(QEvent* event) {
    releasePlaces();
    QWidget::leaveEvent(event);
}

void ModelDownloadsView::hideEvent(QHideEvent* event) {
    releasePlaces();
    QWidget::hideEvent(event);
}

void ModelDownloadsView::use(const LocalModelDescriptor& model) {
    const auto installed = downloads_.installed().find(model.id);
    if (installed == downloads_.installed().end())
        return;
    const std::string path = installed->second.string();
    store_.updateLibrary([&](LibraryState& library) { library.settings.localModel = path; });
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

void ModelDownloadsView::askToRemove(const LocalModelDescriptor& model) {
    if (confirmation_)
        return;
    auto* dialog =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove this downloaded model?"),
                        QStringLiteral("Remove this downloaded model?"), QMessageBox::NoButton, this);
    dialog->setInformativeText(QStringLiteral(
        "Only the model in Lumaret's managed model folder is removed. You can download it again later."));
    QPushButton* confirm = dialog->addButton(QStringLiteral("Remove model"), QMessageBox::DestructiveRole);
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm, model] {
        if (dialog->clickedButton() == confirm)
            remove(model);
    });
    confirmation_ = dialog;
    dialog->open();
}

void ModelDownloadsView::remove(const LocalModelDescriptor& model) {
    const auto installed = downloads_.installed().find(model.id);
    const bool selected = installed != downloads_.installed().end() &&
                          installed->second.string() == store_.library().settings.localModel;
    try {
        downloads_.remove(model);
    } catch (const std::exception& failure) {
        store_.setError(failure.what());
        return;
    }
    if (!selected)
        return;
    store_.updateLibrary([](LibraryState& library) { library.settings.localModel.clear(); });
    if (store_.persist(store_.library()))
        store_.refreshLocalWhisperWarmth(false);
}

} // namespace vellorquin::ui
