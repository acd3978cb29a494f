#pragma once

#include "platform/file_descriptor.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Folders of one run of a program for its temporary work, side by side in one parent with those of other runs
// (several copies of a program may run at once for one user). Each is locked (flock) for the life of the
// process that made it: the lock ends with the process however it ends, so a later start tells the folder of
// a run that crashed from that of a run still going on, and takes up only the former.
namespace platform::run_folder {

// This run's folder in `parent`: made 0700 on the first call for that parent (named "run-" and a random id)
// and locked; made anew when it has gone meanwhile. Thread-safe; it never waits for a folder's lock. Throws
// SystemError when it cannot be made.
std::filesystem::path held(const std::filesystem::path& parent);

// The folder of a run that has ended, locked by this process from when it was found until the object goes,
// so that no other start takes it up meanwhile. What is in it is the finder's to look at.
class EndedRun {
public:
    EndedRun(std::filesystem::path path, FileDescriptor lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder with everything in it, under the lock; a link inside is removed, never followed.
    // Never throws: what cannot be removed stays for a later start.
    void remove() noexcept;

private:
    std::filesystem::path path_;
    FileDescriptor lock_; // the open folder, locked
};

// The folders in `parent` of runs that have ended: only real folders owned by this user whose lock is free
// (never one of a run that goes on, this one's included), nothing followed through a link. Never throws: none
// when `parent` cannot be read.
std::vector<EndedRun> takeEnded(const std::filesystem::path& parent) noexcept;

// The entries of `parent` that are no run's folder: what programs that kept their temporary work loose in
// the parent left there. Only regular files and real folders owned by this user in which nothing has changed
// for `quiet` are listed, since a file of a program of that kind that still runs cannot be told by a lock;
// links, sockets and the like never are. Never throws: none when `parent` cannot be read.
std::vector<std::filesystem::path> looseEntries(const std::filesystem::path& parent,
                                                std::chrono::seconds quiet) noexcept;

} // namespace platform::run_folder
