#include "app/ui/settings/provider_connection_editor.h"

#include "app/core/app_store.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/form_controls.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString titleOf(const ProviderConnection& connection) {
    return platform::qtText(connection.name) +
           (connection.kind == "speech" ? QStringLiteral(" · Speech") : QStringLiteral(" · Language"));
}

QLineEdit* field(const QString& placeholder, QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setPlaceholderText(placeholder);
    line->setAccessibleName(placeholder);
    return line;
}

} // namespace

ProviderConnectionEditor::ProviderConnectionEditor(AppStore& store, platform::Uuid id, QWidget* parent)
    : QWidget(parent), store_(store), id_(std::move(id)) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);
    name_ = field(QStringLiteral("Connection name"), content);
    endpoint_ = field(QStringLiteral("Exact API endpoint"), content);
    model_ = field(QStringLiteral("Model ID"), content);
    key_ = field(QStringLiteral("New API key · leave empty to keep the stored key"), content);
    key_->setEchoMode(QLineEdit::Password);
    for (QLineEdit* line : {name_, endpoint_, model_, key_})
        column->addWidget(line);
    save_ = new QPushButton(QStringLiteral("Save connection"), content);
    clearKey_ = new QPushButton(QStringLiteral("Clear stored key"), content);
    remove_ = destructiveButton(QStringLiteral("Remove connection"), content);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_);
    buttons->addWidget(clearKey_);
    buttons->addStretch();
    buttons->addWidget(remove_);
    column->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    group_ = new DisclosureGroup(QString(), content, this);
    layout->addWidget(group_);

    const auto edit = [this](QLineEdit* line, std::string ProviderConnection::*member) {
        connect(line, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            store_.updateLibrary([&](LibraryState& library) {
                if (ProviderConnection* connection = elementWithId(library.connections, id_))
                    connection->*member = text.toStdString();
            });
        });
    };
    edit(name_, &ProviderConnection::name);
    edit(endpoint_, &ProviderConnection::endpoint);
    edit(model_, &ProviderConnection::model);
    // What is typed as the key stays in the store until saved, so that leaving the page keeps it. A key typed
    // for one origin never goes to another.
    connect(key_, &QLineEdit::textEdited, this,
            [this](const QString& text) { store_.typeConnectionKey(id_, text.toStdString()); });
    connect(endpoint_, &QLineEdit::textEdited, this, [this] {
        key_->clear();
        store_.typeConnectionKey(id_, {});
    });

    const auto current = [this]() -> std::optional<ProviderConnection> {
        const ProviderConnection* connection = elementWithId(store_.library().connections, id_);
        return connection ? std::optional(*connection) : std::nullopt;
    };
    connect(save_, &QPushButton::clicked, this, [this, current] {
        const std::string key = key_->text().toStdString();
        key_->clear();
        store_.typeConnectionKey(id_, {});
        if (const auto connection = current())
            store_.saveConnection(*connection, key);
    });
    connect(clearKey_, &QPushButton::clicked, this, [this, current] {
        if (const auto connection = current())
            store_.clearConnectionKey(*connection);
    });
    connect(remove_, &QPushButton::clicked, this, [this, current] {
        if (const auto connection = current())
            store_.removeConnection(*connection);
    });
    refresh();
}

void ProviderConnectionEditor::refresh() {
    const ProviderConnection* connection = elementWithId(store_.library().connections, id_);
    if (!connection)
        return;
    group_->header()->setText(titleOf(*connection));
    showText(*name_, platform::qtText(connection->name));
    showText(*endpoint_, platform::qtText(connection->endpoint));
    showText(*model_, platform::qtText(connection->model));
    showText(*key_, platform::qtText(store_.typedConnectionKey(id_)));
}

} // namespace vellorquin::ui
