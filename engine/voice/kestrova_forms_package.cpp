#include "engine/voice/kestrova_forms_package.h"

#include "engine/voice/kestrova_forms_error.h"
#include "platform/file_removal.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <system_error>

namespace corvenna {
namespace {

// The last name of a path as written, ignoring trailing separators.
std::filesystem::path lastName(const std::filesystem::path& path) {
    auto name = path.filename();
    if (name.empty())
        name = path.parent_path().filename();
    return name;
}

bool holdsLink(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    if (error)
        return false;
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            return false;
        if (walk->is_symlink())
            return true;
    }
    return false;
}

} // namespace

KestrovaFormsPackage KestrovaFormsPackage::prepare(const std::filesystem::path& package) {
    const auto resolved = std::filesystem::weakly_canonical(package);
    if (!holdsLink(resolved))
        return {resolved, std::nullopt};
    const auto temporary = platform::paths::temporaryFolder() / platform::Uuid::random().string();
    const auto destination = temporary / lastName(package);
    std::filesystem::create_directories(temporary);
    try {
        copyResolvingLinks(resolved, destination, {});
    } catch (...) {
        platform::removeAllIgnoringErrors(temporary);
        throw;
    }
    return {destination, temporary};
}

void KestrovaFormsPackage::cleanup() const noexcept {
    if (temporaryDirectory)
        platform::removeAllIgnoringErrors(*temporaryDirectory);
}

void KestrovaFormsPackage::copyResolvingLinks(const std::filesystem::path& from,
                                              const std::filesystem::path& to,
                                              const std::set<std::string>& ancestors) {
    const auto source = std::filesystem::canonical(from);
    if (!std::filesystem::is_directory(std::filesystem::status(source))) {
        std::filesystem::copy_file(source, to);
        return;
    }
    if (ancestors.contains(source.string()))
        throw KestrovaFormsError::invalidModel("Package contains a symbolic-link cycle");
    auto children = ancestors;
    children.insert(source.string());
    std::filesystem::create_directory(to);
    for (const auto& entry : std::filesystem::directory_iterator(source))
        copyResolvingLinks(entry.path(), to / entry.path().filename(), children);
}

} // namespace corvenna
