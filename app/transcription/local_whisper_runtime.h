#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellorquin {

// Where live local recognition finds its worker program, and whether it can run for a model.
struct LocalWhisperRuntime {
    LocalWhisperRuntime() = delete;

    // "bin/vellorquin-live" in the resources folder, when that is an executable file; computed on each call.
    static std::optional<std::filesystem::path> executable();

    // True only when the worker program is there, the model path begins with "/" and the file at that path
    // is a readable file.
    static bool available(std::string_view model);
};

} // namespace vellorquin
