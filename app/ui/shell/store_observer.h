#pragma once

#include "app/core/app_store.h"

#include <QObject>
#include <functional>

namespace vellorquin::ui {

// Turns the store's change signal into a call on a widget: `onChange` runs once per main-queue turn in which
// the store changed, for as long as this object (usually a child of the widget) lives.
class StoreObserver final : public QObject {
public:
    StoreObserver(AppStore& store, std::function<void()> onChange, QObject* parent);
    ~StoreObserver() override;

private:
    AppStore& store_;
    AppStore::ObserverID id_;
};

} // namespace vellorquin::ui
