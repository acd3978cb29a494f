#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellorquin {

// The plain libraries that could not be read, set aside in the library folder
// ("library-unreadable-<UUID>.json") for a new one, so that the user's data stays readable: the recordings
// they name stay with them, neither removed nor taken into the new history as recordings without an entry.
// Reads the copies when made; blocking.
class SetAsideLibraries {
public:
    explicit SetAsideLibraries(const std::filesystem::path& root);

    // A new name in `root` for a library set aside.
    static std::filesystem::path newCopy(const std::filesystem::path& root);
    // Sets the plain library `name` of the open library folder `folder` aside under a new copy's name, by a
    // rename within the folder, and makes the copy 0600 where its file system keeps permissions. Returns the
    // copy's name. Throws platform::SystemError, leaving the library where it was when the rename fails.
    static std::string setAside(int folder, const std::string& name);

    // Whether a copy names the file: as a JSON string of its text, with "/" escaped or not. A copy that
    // cannot be parsed any more still holds the paths its entries named.
    bool names(const std::string& file) const;

private:
    std::vector<std::string> texts_;
};

} // namespace vellorquin
