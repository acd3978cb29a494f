#pragma once

#include "platform/uuid.h"

#include <optional>

namespace vellorquin {

// A command of the "vellorquin" URL scheme, with its mode selector resolved to a mode id.
struct VellorquinURLCommand {
    enum class Kind { start, toggle, selectMode, stop, cancel, settings };

    Kind kind = Kind::toggle;
    // Optional for start and toggle, required for selectMode, absent otherwise.
    std::optional<platform::Uuid> modeID;

    friend bool operator==(const VellorquinURLCommand&, const VellorquinURLCommand&) = default;
};

} // namespace vellorquin
