#include "engine/foundation/resource_bundle.h"

#include "platform/resources.h"

#include <string>
#include <system_error>

namespace corvenna::ResourceBundle {

std::optional<std::filesystem::path> folder() {
    const auto resources = platform::Resources::folder();
    if (!resources)
        return std::nullopt;
    return *resources / "corvenna";
}

std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) {
    const auto bundle = folder();
    if (!bundle || name.empty())
        return std::nullopt;
    std::string file(name);
    if (!extension.empty())
        file += "." + std::string(extension);
    const auto path = *bundle / file;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

} // namespace corvenna::ResourceBundle
