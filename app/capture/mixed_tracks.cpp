#include "app/capture/mixed_tracks.h"

#include "app/capture/capture_folder.h"
#include "platform/file_removal.h"
#include "platform/private_files.h"

#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace vellorquin {
namespace {

constexpr std::string_view kMarkSuffix = ".tracks";
// A mark names two tracks: anything much longer is no mark of ours.
constexpr std::streamsize kMarkBytes = 1024;

std::filesystem::path markOf(const std::filesystem::path& mix) {
    return mix.parent_path() / ("." + mix.filename().string() + std::string(kMarkSuffix));
}

} // namespace

void markMixedTracks(const MixedTracks& mixed) {
    std::string names;
    for (const std::filesystem::path& track : mixed.tracks)
        names += track.filename().string() + "\n";
    try {
        platform::private_files::writeAtomically(markOf(mixed.mix), names);
    } catch (...) {
        // Renamed in place before its folder's flush failed: a mark not known to be on the disk is none.
        platform::removeIgnoringErrors(markOf(mixed.mix));
        throw;
    }
}

std::optional<MixedTracks> mixedTracksMarkedBy(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (!name.starts_with('.') || !name.ends_with(kMarkSuffix))
        return std::nullopt;
    const std::string mixName = name.substr(1, name.size() - 1 - kMarkSuffix.size());
    if (captureKindOf(mixName) != CaptureKind::meetingMix)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(kMarkBytes), '\0');
    in.read(bytes.data(), kMarkBytes);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof() || bytes.empty() || !bytes.ends_with('\n'))
        return std::nullopt; // unreadable, or written in part
    // A microphone track and a system track, one name a line.
    MixedTracks mixed{file.parent_path() / mixName, {}};
    std::set<CaptureKind> kinds;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string track = bytes.substr(at, end - at);
        const std::optional<CaptureKind> kind = captureKindOf(track);
        if (kind != CaptureKind::meetingMicrophone && kind != CaptureKind::meetingSystem)
            return std::nullopt;
        kinds.insert(*kind);
        mixed.tracks.push_back(file.parent_path() / track);
        at = end + 1;
    }
    if (mixed.tracks.size() != 2 || kinds.size() != 2)
        return std::nullopt;
    return mixed;
}

void releaseMixedTracks(const std::filesystem::path& mix) noexcept {
    const std::filesystem::path mark = markOf(mix);
    try {
        if (const std::optional<MixedTracks> mixed = mixedTracksMarkedBy(mark))
            for (const std::filesystem::path& track : mixed->tracks)
                platform::removeIgnoringErrors(track);
    } catch (const std::exception&) {
        return; // the mark stays, and with it the tracks, for the start that removes its run's folder
    }
    platform::removeIgnoringErrors(mark);
}

void removeMixKeepingTracks(const std::filesystem::path& mix) noexcept {
    // A mark left without its mix would take the tracks' place: then the marked mix stays, whole.
    std::error_code error;
    std::filesystem::remove(markOf(mix), error);
    if (!error)
        platform::removeIgnoringErrors(mix);
}

} // namespace vellorquin
