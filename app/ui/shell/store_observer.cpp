#include "app/ui/shell/store_observer.h"

namespace vellorquin::ui {

StoreObserver::StoreObserver(AppStore& store, std::function<void()> onChange, QObject* parent)
    : QObject(parent), store_(store), id_(store.observe(std::move(onChange))) {}

StoreObserver::~StoreObserver() {
    store_.unobserve(id_);
}

} // namespace vellorquin::ui
