#include "platform/neural/element_type.h"

namespace platform::neural {

std::optional<ElementType> elementTypeFromCode(std::int64_t code) {
    for (const auto& [type, name] : EnumNames<ElementType>::names) {
        if (typeCode(type) == code)
            return type;
    }
    return std::nullopt;
}

} // namespace platform::neural
