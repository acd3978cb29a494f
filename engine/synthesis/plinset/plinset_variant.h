#pragma once

#include "engine/models/repo.h"
#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvenna {

// Which precision of the Plinset models to use; each has its own model repository.
enum class PlinsetVariant { int8, fp32 };

namespace PlinsetVariants {
inline constexpr std::array<PlinsetVariant, 2> allCases{PlinsetVariant::int8, PlinsetVariant::fp32};
Repo repo(PlinsetVariant variant);
std::string_view subdirectory(PlinsetVariant variant); // the raw value
} // namespace PlinsetVariants

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::PlinsetVariant> {
    static constexpr std::array<std::pair<corvenna::PlinsetVariant, std::string_view>, 2> names{{
        {corvenna::PlinsetVariant::int8, "int8"},
        {corvenna::PlinsetVariant::fp32, "fp32"},
    }};
};
