#pragma once

#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace corvenna {

// Compiles a model package and loads the result; the compiled copy in the per-user temporary folder is
// removed once the model is loaded (or failed to load). Compiler and loader errors pass through unchanged.
std::shared_ptr<platform::neural::Model>
loadCompiledPackage(const std::filesystem::path& package,
                    const platform::neural::ModelConfiguration& configuration);

// The model of a base name in a folder: "<base>.mlmodelc" when present, else "<base>.mlpackage" compiled at
// load time; null when neither is there (each engine reports that in its own words). Compiler and loader
// errors pass through unchanged.
std::shared_ptr<platform::neural::Model>
loadModelByBaseName(const std::filesystem::path& folder, std::string_view baseName,
                    const platform::neural::ModelConfiguration& configuration);

} // namespace corvenna
