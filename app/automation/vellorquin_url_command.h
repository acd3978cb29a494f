#pragma once

#include "app/library/dictation_mode.h"
#include "platform/uuid.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vellorquin {

// A command of the "vellorquin" URL scheme, with its mode selector resolved to a mode id.
struct VellorquinURLCommand {
    enum class Kind { start, toggle, selectMode, stop, cancel, settings };

    Kind kind = Kind::toggle;
    // Optional for start and toggle, required for selectMode, absent otherwise.
    std::optional<platform::Uuid> modeID;

    friend bool operator==(const VellorquinURLCommand&, const VellorquinURLCommand&) = default;

    // Reads a command URL strictly: scheme "vellorquin" or "lumaret" (any letter case), the command word as
    // the host, no user, password, port or fragment, a path that is empty or "/", and at most one mode
    // selector ("id", "name" or "mode") that names exactly one of `modes`. Throws AppError with a message
    // that says what was wrong; uses only the ids and names of the modes.
    static VellorquinURLCommand parse(std::string_view url, const std::vector<DictationMode>& modes);
};

} // namespace vellorquin
