#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The folder of what the programs ship beside their code: the programs in "bin" (vellorquin-live,
// whisper-cli), bundled models and the speech-engine library's resource bundle "corvenna".
struct Resources {
    // Tests (and an unusual installation) point the application at another folder with this variable.
    static constexpr std::string_view kOverrideVariable = "LUMARET_RESOURCES_DIR";

    // The resources folder of this program: the override when it is set and not empty; "<prefix>/lib/lumaret"
    // when the program runs installed as "<prefix>/bin/<name>"; "resources" at the top of the build tree
    // when it runs from a build (the nearest folder above the program that holds CMakeCache.txt); absent
    // otherwise. Computed on each call.
    static std::optional<std::filesystem::path> folder();

    // The same rule for a given program path and override value (nullptr when the variable is unset).
    static std::optional<std::filesystem::path> folderFor(const std::filesystem::path& program,
                                                          const char* override);
};

} // namespace platform
