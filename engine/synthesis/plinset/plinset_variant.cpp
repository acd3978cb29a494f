#include "engine/synthesis/plinset/plinset_variant.h"

namespace corvenna::PlinsetVariants {

Repo repo(PlinsetVariant variant) {
    return variant == PlinsetVariant::int8 ? Repo::plinsetInt8 : Repo::plinsetFp32;
}

std::string_view subdirectory(PlinsetVariant variant) {
    return platform::toString(variant);
}

} // namespace corvenna::PlinsetVariants
