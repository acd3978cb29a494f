#pragma once

#include "platform/uuid.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// What a capture file holds, told by its name, so that a capture a run could not finish (it was killed, or
// the computer lost its power) is found and kept by a later start.
enum class CaptureKind {
    dictation,         // "<UUID>.wav": the microphone (before meetings were named apart, a meeting's too)
    meetingMicrophone, // "meeting-microphone-<UUID>.wav": a meeting's microphone track
    meetingSystem,     // "meeting-system-<UUID>.m4a": a meeting's system audio track
    // "meeting-<UUID>.m4a": a meeting's two tracks mixed at its stop, which are removed once it is whole
    // (before meetings were named apart: "<UUID>.m4a", either track of a meeting, its mix or a preview's mix)
    meetingMix,
};

// The folder of recordings in progress and their snapshots: the per-user temporary folder (0700, owned by
// this user, not a link), created on demand. Its failure is thrown as the file system reports it.
std::filesystem::path captureFolder();

// A new file name in the capture folder for a capture of that kind.
std::filesystem::path newCaptureFile(CaptureKind kind);

// A new file name in the capture folder for a copy of the latest part of a capture:
// "preview-<UUID>.<extension>".
std::filesystem::path newPreviewFile(const std::string& extension);

// The kind of capture a file of that name in a capture folder holds; none for any other name (previews, and
// the work of other parts: copies of what is kept elsewhere).
std::optional<CaptureKind> captureKindOf(std::string_view fileName);

// The id in the name of a capture; none for any other name. A capture kept in storage is stored under this
// id, so that a later start tells by a capture's name whether its entry was saved.
std::optional<platform::Uuid> captureIdOf(std::string_view fileName);

} // namespace vellorquin
