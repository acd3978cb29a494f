#include "app/ui/shell/page_registry.h"

#include "platform/enum_names.h"

namespace vellorquin::ui {

void PageRegistry::add(SidebarPage page, Factory factory) {
    factories_[page] = std::move(factory);
}

std::vector<SidebarPage> PageRegistry::pages() const {
    std::vector<SidebarPage> result;
    for (const auto& [page, name] : platform::EnumNames<SidebarPage>::names)
        if (contains(page))
            result.push_back(page);
    return result;
}

QWidget* PageRegistry::make(SidebarPage page, PageContext& context) const {
    const auto found = factories_.find(page);
    return found == factories_.end() ? nullptr : found->second(context);
}

} // namespace vellorquin::ui
