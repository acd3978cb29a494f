#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vellorquin {

// A meeting's mix and the two tracks it was made of, as the capture folder holds them until the mix is kept.
// Once the mix is whole on the disk its recorder leaves a mark beside it (".<mix's name>.tracks") naming the
// tracks. The tracks stay until the mix has reached its place in storage, which it does only once its entry
// is saved; they go then, and the mark after them. So whatever instant a run ends at, a later start finds the
// meeting whole: in a marked mix (its tracks are in it), or in the tracks beside a mix without a mark (one
// cut short, or the run ended before its mark was on the disk), which does not count then.
struct MixedTracks {
    std::filesystem::path mix;
    std::vector<std::filesystem::path> tracks; // beside the mix
};

// Leaves the mark beside a whole mix, flushed to the disk with its folder's entry. Blocking. Throws the
// platform's error, leaving no mark.
void markMixedTracks(const MixedTracks& mixed);

// The mix and its tracks a file names when it is a mark; none for any other file, or a mark that cannot be
// read (its tracks then count as any capture does). A mark names a microphone track and a system track beside
// the mix, and nothing else.
std::optional<MixedTracks> mixedTracksMarkedBy(const std::filesystem::path& file);

// The mix is kept elsewhere now (or deleted): its tracks are removed, then its mark. Never throws: what
// cannot be removed stays, and a later start removes it with its run's folder.
void releaseMixedTracks(const std::filesystem::path& mix) noexcept;

// The mix goes without its tracks (it could not be kept whole): its mark is removed first, so that the tracks
// hold the meeting again whatever instant the run ends at.
void removeMixKeepingTracks(const std::filesystem::path& mix) noexcept;

} // namespace vellorquin
