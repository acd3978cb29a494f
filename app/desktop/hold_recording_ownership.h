#pragma once

#include <optional>

namespace vellorquin {

// Which hold input (a held key or a held mouse button) owns the running capture, so that releasing the
// other one does not stop it.
struct HoldRecordingOwnership {
    enum class Source { keyboard, mouse };

    std::optional<Source> owner;

    friend bool operator==(const HoldRecordingOwnership&, const HoldRecordingOwnership&) = default;
};

} // namespace vellorquin
