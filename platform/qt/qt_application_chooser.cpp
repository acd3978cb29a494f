#include "platform/qt/qt_application_chooser.h"

#include "platform/desktop_entry.h"
#include "platform/qt/qt_text.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace platform {
namespace {

constexpr int kIdRole = Qt::UserRole;

QIcon applicationIcon(const DesktopEntry& entry) {
    const std::string icon = entry.value("Icon").value_or("");
    if (icon.empty())
        return {};
    return icon.front() == '/' ? QIcon(qtText(icon)) : QIcon::fromTheme(qtText(icon));
}

} // namespace

ApplicationListDialog::ApplicationListDialog(QWidget* parent)
    : QDialog(parent), filter_(new QLineEdit(this)), list_(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Choose app"));
    setModal(true);
    resize(420, 480);
    auto* layout = new QVBoxLayout(this);
    filter_->setPlaceholderText(QStringLiteral("Search applications"));
    filter_->setAccessibleName(QStringLiteral("Search applications"));
    filter_->setClearButtonEnabled(true);
    layout->addWidget(filter_);
    list_->setAccessibleName(QStringLiteral("Installed applications"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    choose_ = buttons->addButton(QStringLiteral("Choose"), QDialogButtonBox::AcceptRole);
    choose_->setDefault(true);
    layout->addWidget(buttons);

    const std::string locale = messagesLocale();
    const DesktopFileIndex installed;
    std::vector<std::pair<QString, const InstalledApplication*>> shown;
    for (const InstalledApplication* application : installed.applications()) {
        if (application->entry.boolean("NoDisplay"))
            continue;
        shown.emplace_back(
            qtText(application->entry.localizedValue("Name", locale).value_or(application->id)), application);
    }
    std::ranges::sort(shown, [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (const auto& [name, application] : shown) {
        auto* item = new QListWidgetItem(applicationIcon(application->entry), name, list_);
        item->setData(kIdRole, qtText(application->id));
        item->setToolTip(qtText(application->id));
    }
    if (list_->count() > 0)
        list_->setCurrentRow(0);

    connect(filter_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(list_, &QListWidget::currentItemChanged, this,
            [this] { choose_->setEnabled(selectedId().has_value()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setTabOrder(filter_, list_);
    choose_->setEnabled(selectedId().has_value());
}

std::optional<std::string> ApplicationListDialog::selectedId() const {
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr || item->isHidden())
        return std::nullopt;
    return item->data(kIdRole).toString().toStdString();
}

void ApplicationListDialog::applyFilter() {
    const QString text = filter_->text().trimmed();
    QListWidgetItem* firstShown = nullptr;
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const bool matches = text.isEmpty() || item->text().contains(text, Qt::CaseInsensitive) ||
                             item->data(kIdRole).toString().contains(text, Qt::CaseInsensitive);
        item->setHidden(!matches);
        if (matches && firstShown == nullptr)
            firstShown = item;
    }
    if (list_->currentItem() == nullptr || list_->currentItem()->isHidden())
        list_->setCurrentItem(firstShown);
    choose_->setEnabled(selectedId().has_value());
}

std::optional<std::string> QtApplicationChooser::chooseApplication() {
    ApplicationListDialog dialog(parent_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedId();
}

} // namespace platform
