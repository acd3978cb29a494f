#include "platform/neural/state.h"

#include <utility>

namespace platform::neural {

State::State(Passkey, const void* domain, std::map<std::string, MultiArrayPtr, std::less<>> buffers)
    : domain_(domain), buffers_(std::move(buffers)) {}

std::vector<std::string> State::bufferNames() const {
    std::vector<std::string> names;
    for (const auto& [name, buffer] : buffers_)
        names.push_back(name);
    return names;
}

MultiArrayPtr State::buffer(std::string_view name) const {
    const auto found = buffers_.find(name);
    if (found == buffers_.end())
        throw ArrayError("The model state has no buffer named \"" + std::string(name) + "\"");
    return found->second;
}

} // namespace platform::neural
