#pragma once

#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The files under some folders as a kill at one instant leaves them: the states a piece of work passes
// through are kept, and the program started again on each, to show that no instant loses, orphans or brings
// back anything.
namespace testing_support {

struct DiskState {
    struct Entry {
        std::filesystem::perms mode;
        std::optional<std::string> bytes; // none: a folder
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::map<std::filesystem::path, Entry> entries;
    friend bool operator==(const DiskState&, const DiskState&) = default;

    bool has(const std::filesystem::path& path) const { return entries.contains(path); }
    const std::string& bytes(const std::filesystem::path& file) const { return *entries.at(file).bytes; }

    // The folders (those that exist) with everything in them; links are not followed.
    static DiskState of(const std::vector<std::filesystem::path>& folders) {
        DiskState state;
        for (const std::filesystem::path& folder : folders) {
            if (!std::filesystem::exists(folder))
                continue;
            state.entries[folder] = {std::filesystem::status(folder).permissions(), std::nullopt};
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                const auto status = std::filesystem::symlink_status(entry.path());
                std::optional<std::string> bytes;
                if (status.type() == std::filesystem::file_type::regular)
                    bytes = readFile(entry.path());
                state.entries[entry.path()] = {status.permissions(), std::move(bytes)};
            }
        }
        return state;
    }
    // Puts the folders back as they were in this state.
    void restore(const std::vector<std::filesystem::path>& folders) const {
        for (const std::filesystem::path& folder : folders)
            std::filesystem::remove_all(folder);
        for (const auto& [path, entry] : entries) { // a folder comes before what it holds
            if (entry.bytes)
                writeFile(path, *entry.bytes);
            else
                std::filesystem::create_directory(path);
            std::filesystem::permissions(path, entry.mode);
        }
    }
};

// Runs the queue's work to its end, keeping the folders as a kill would leave them at each instant between
// two pieces of main-queue work when nothing runs off the main thread: `before`, then each state that differs
// from the one before it.
inline std::vector<DiskState> statesUntilIdle(platform::ManualMainQueue& queue,
                                              const std::vector<std::filesystem::path>& folders,
                                              DiskState before) {
    std::vector<DiskState> states{std::move(before)};
    const auto keep = [&] {
        if (queue.hasExternalWork())
            return;
        DiskState state = DiskState::of(folders);
        if (state != states.back())
            states.push_back(std::move(state));
    };
    keep();
    while (queue.runOne())
        keep();
    return states;
}

} // namespace testing_support
