#pragma once

#include <filesystem>

// Folders of one run of a program for its temporary work, side by side in one parent with those of other runs
// (several copies of a program may run at once for one user). Each is locked (flock) for the life of the
// process that made it: the lock ends with the process however it ends, so a later start tells the folder of
// a run that crashed from that of a run still going on, and removes only the former.
namespace platform::run_folder {

// This run's folder in `parent`: made 0700 on the first call for that parent (named "run-" and a random id)
// and locked; made anew when it has gone meanwhile. Thread-safe. Throws SystemError when it cannot be made.
std::filesystem::path held(const std::filesystem::path& parent);

// Removes from `parent` the folders of runs that have ended, with everything in them: only real folders owned
// by this user whose lock is free, and nothing is followed through a link. Never throws: what cannot be
// removed stays.
void removeEnded(const std::filesystem::path& parent) noexcept;

} // namespace platform::run_folder
