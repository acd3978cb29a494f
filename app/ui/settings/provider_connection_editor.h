#pragma once

#include "platform/uuid.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class DisclosureGroup;

// The collapsible editor of one provider connection, titled with its name and " · Speech" or " · Language".
// Name, endpoint and model edit the store's library in place; the key field is write-only: empty keeps the
// stored key, and it is emptied by every change of the endpoint and after every "Save connection".
class ProviderConnectionEditor final : public QWidget {
public:
    ProviderConnectionEditor(AppStore& store, platform::Uuid id, QWidget* parent = nullptr);

    // Shows the connection as the library now holds it, leaving the field being typed in undisturbed.
    void refresh();

    const platform::Uuid& id() const { return id_; }
    DisclosureGroup* group() const { return group_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }
    QLineEdit* keyField() const { return key_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* clearKeyButton() const { return clearKey_; }
    QPushButton* removeButton() const { return remove_; }

private:
    AppStore& store_;
    platform::Uuid id_;
    DisclosureGroup* group_;
    QLineEdit* name_;
    QLineEdit* endpoint_;
    QLineEdit* model_;
    QLineEdit* key_;
    QPushButton* save_;
    QPushButton* clearKey_;
    QPushButton* remove_;
};

} // namespace vellorquin::ui
