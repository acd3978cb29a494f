#pragma once

#include "engine/models/repo.h"
#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvenna {

// The size of the compact Tonquil model set; its raw value ("micro", "nano") is also its sub-folder and the
// word in log lines.
enum class TonquilVariant { micro, nano };

inline constexpr std::array<TonquilVariant, 2> kAllTonquilVariants{TonquilVariant::micro,
                                                                   TonquilVariant::nano};

constexpr Repo tonquilRepo(TonquilVariant variant) {
    return variant == TonquilVariant::micro ? Repo::tonquilMicro : Repo::tonquilNano;
}

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::TonquilVariant> {
    static constexpr std::array<std::pair<corvenna::TonquilVariant, std::string_view>, 2> names{{
        {corvenna::TonquilVariant::micro, "micro"},
        {corvenna::TonquilVariant::nano, "nano"},
    }};
};
