#include "app/ui/shell/folder_not_shown_row.h"

#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "platform/qt/qt_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellorquin::ui {

FolderNotShownRow::FolderNotShownRow(QString folderName, QWidget* parent)
    : QWidget(parent), folderName_(std::move(folderName)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(warningRow(text_, this));
    hide();
}

void FolderNotShownRow::showFolder(const std::function<bool(const std::string&)>& openURL,
                                   const std::filesystem::path& folder) {
    const std::string path = folder.string();
    const bool shown = openURL && openURL(path);
    text_->setText(shown ? QString()
                         : QStringLiteral("No %1 could open %2. It is at %3.")
                               .arg(platform::qtText(platform_words::kFileManager), folderName_,
                                    platform::qtText(path)));
    setVisible(!shown);
}

} // namespace vellorquin::ui
