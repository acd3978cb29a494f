#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace corvenna {

// A model package made safe for the model compiler: a package holding symbolic links anywhere is copied into
// a fresh folder of the per-user temporary folder with every link replaced by a copy of its target; a
// package without links is used where it is, at its resolved path.
struct KestrovaFormsPackage {
    std::filesystem::path url;                               // the package folder to compile
    std::optional<std::filesystem::path> temporaryDirectory; // the folder holding the copy, when one was made

    // Throws the file system's errors (a dangling link, an unreadable entry, a failed copy) and
    // KestrovaFormsError::invalidModel "Package contains a symbolic-link cycle" for a link that leads to a
    // folder enclosing it; a failed copy leaves nothing behind. The copy keeps the last name of `package` as
    // given, not of its target.
    static KestrovaFormsPackage prepare(const std::filesystem::path& package);

    // Deletes the temporary folder, if any; failures are ignored and the value is unchanged.
    void cleanup() const noexcept;

private:
    static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to,
                                   const std::set<std::string>& ancestors);
};

} // namespace corvenna
