#include "engine/foundation/compiled_model_loader.h"

#include "platform/file_removal.h"

#include <string>
#include <system_error>

namespace corvenna {
namespace {

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

std::shared_ptr<platform::neural::Model>
loadCompiledPackage(const std::filesystem::path& package,
                    const platform::neural::ModelConfiguration& configuration) {
    const auto compiled = platform::neural::Model::compileModel(package);
    // The compiler makes a fresh folder for each package; the model holds what it needs once loaded.
    struct RemoveCompiled {
        std::filesystem::path folder;
        ~RemoveCompiled() { platform::removeAllIgnoringErrors(folder); }
    } removeCompiled{compiled.parent_path()};
    return platform::neural::Model::load(compiled, configuration);
}

std::shared_ptr<platform::neural::Model>
loadModelByBaseName(const std::filesystem::path& folder, std::string_view baseName,
                    const platform::neural::ModelConfiguration& configuration) {
    const std::string base(baseName);
    if (const auto compiled = folder / (base + ".mlmodelc"); present(compiled))
        return platform::neural::Model::load(compiled, configuration);
    if (const auto package = folder / (base + ".mlpackage"); present(package))
        return loadCompiledPackage(package, configuration);
    return nullptr;
}

} // namespace corvenna
