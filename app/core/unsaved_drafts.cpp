#include "app/core/unsaved_drafts.h"

namespace vellorquin {

std::vector<UnsavedDrafts::Part> UnsavedDrafts::Holder::partsHeld() const {
    if (parts)
        return parts();
    return {Part{.shownBy = {}, .save = save}};
}

UnsavedDrafts::Id UnsavedDrafts::report(Holder holder) {
    const Id id = next_++;
    holders_.emplace_back(id, std::move(holder));
    return id;
}

void UnsavedDrafts::withdraw(Id id) {
    std::erase_if(holders_, [id](const std::pair<Id, Holder>& reported) { return reported.first == id; });
}

std::vector<const UnsavedDrafts::Holder*> UnsavedDrafts::holding() const {
    std::vector<const Holder*> holding;
    for (const auto& [id, holder] : holders_)
        if (holder.holdsText())
            holding.push_back(&holder);
    return holding;
}

std::vector<const UnsavedDrafts::Holder*> UnsavedDrafts::reported() const {
    std::vector<const Holder*> reported;
    for (const auto& [id, holder] : holders_)
        reported.push_back(&holder);
    return reported;
}

} // namespace vellorquin
