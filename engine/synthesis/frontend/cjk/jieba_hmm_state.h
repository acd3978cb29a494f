#pragma once

#include <optional>

namespace corvenna {

// The tag of one character in jieba's segmentation model; the raw value indexes every table of the model.
enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };

inline std::optional<JiebaHmmState> jiebaHmmState(int rawValue) {
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

} // namespace corvenna
