#include "app/ui/shell/path_field.h"

#include "app/ui/shell/form_controls.h"
#include "platform/file_chooser.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace vellorquin::ui {

PathField::PathField(const QString& title, std::function<std::string()> read,
                     std::function<void(const std::string&)> write, platform::FileChooser& chooser,
                     QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)), chooser_(chooser),
      field_(new QLineEdit(this)), choose_(new QPushButton(QString::fromUtf8(kChooseLabel), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field_->setPlaceholderText(title);
    field_->setAccessibleName(title);
    // A page may hold several such rows: the button says whose path it chooses.
    choose_->setAccessibleName(nameActingOn(choose_->text(), title));
    row->addWidget(field_, 1);
    row->addWidget(choose_);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { write_(text.toStdString()); });
    connect(choose_, &QPushButton::clicked, this, [this] {
        platform::OpenFileRequest request; // one file of any type; folders cannot be chosen
        request.canChooseDirectories = false;
        const std::optional<std::filesystem::path> file = chooser_.chooseFileToOpen(request);
        if (!file)
            return;
        // Written even when unchanged, so the caller always sees the answer.
        write_(file->string());
        refresh();
        if (chosen_)
            chosen_();
    });
    refresh();
}

void PathField::refresh() {
    showText(*field_, platform::qtText(read_()));
}

} // namespace vellorquin::ui
