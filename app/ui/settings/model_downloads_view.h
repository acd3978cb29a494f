#pragma once

#include "app/transcription/local_model_descriptor.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vellorquin {
class AppStore;
class ModelDownloadService;
} // namespace vellorquin

namespace vellorquin::ui {

// The whisper.cpp models the application downloads into its own models folder: one row per catalogue model
// with its size and "Download", or "Use model"/"Selected" and "Remove…" once installed; the progress bar and
// "Cancel download" while a download runs; the service's status line. A failed download is said under the
// row that started it, where the user looks, instead of in the status line at the end of the list. The rows
// are made once and updated in place, so that focus survives the store's changes; a progress report touches
// only the bar and the status. What goes while the pointer is over the section (a failure's message when
// another download starts, the bar and "Cancel download" when it ends) leaves its place empty until the
// pointer leaves, so that nothing moves under a click.
class ModelDownloadsView final : public QWidget {
public:
    struct Row {
        LocalModelDescriptor model;
        QLabel* name;
        QLabel* size;
        QPushButton* download;
        QPushButton* use; // "Use model" or "Selected"
        QPushButton* remove;
        // Under the row, in the warning colour, while the model's last download failed.
        QWidget* failure;
        QLabel* failureText;
    };

    ModelDownloadsView(AppStore& store, QWidget* parent = nullptr);

    void refresh();

    const std::vector<Row>& rows() const { return rows_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLine() const { return status_; }
    QLabel* explanation() const { return explanation_; }
    // The removal confirmation while it is open.
    QMessageBox* removeConfirmation() const { return confirmation_; }

protected:
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Shows or hides one part of the section; one hidden under the pointer keeps its place.
    void showPart(QWidget& part, bool shown);
    // Gives up the places that hidden parts kept.
    void releasePlaces();
    void use(const LocalModelDescriptor& model);
    void askToRemove(const LocalModelDescriptor& model);
    void remove(const LocalModelDescriptor& model);

    AppStore& store_;
    ModelDownloadService& downloads_;
    QLabel* explanation_;
    std::vector<Row> rows_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QLabel* status_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace vellorquin::ui
