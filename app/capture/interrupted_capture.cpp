#include "app/capture/interrupted_capture.h"

#include "platform/audio/audio_file_reader.h"
#include "platform/audio/interrupted_recording.h"
#include "platform/date.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace vellorquin {
namespace {

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

// The file's last modification; now when it cannot be examined.
platform::Date lastWritten(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return platform::Date::now();
    return platform::Date::fromTimespec(status.st_mtim);
}

} // namespace

std::vector<InterruptedCapture> interruptedCaptures(const std::vector<std::filesystem::path>& entries) {
    std::vector<InterruptedCapture> captures;
    for (const std::filesystem::path& entry : entries)
        if (const std::optional<CaptureKind> kind = captureKindOf(entry.filename().string());
            kind && isRegularFile(entry))
            captures.push_back({entry, *kind});
    const bool tracks = std::ranges::any_of(captures, [](const InterruptedCapture& capture) {
        return capture.kind == CaptureKind::meetingMicrophone || capture.kind == CaptureKind::meetingSystem;
    });
    if (tracks)
        std::erase_if(captures, [](const InterruptedCapture& capture) {
            return capture.kind == CaptureKind::meetingMix;
        });
    return captures;
}

CompletedCapture completeInterruptedCapture(const InterruptedCapture& capture) {
    using platform::audio::InterruptedRecording;
    // Read before mending, which writes to the file.
    const platform::Date endedAt = lastWritten(capture.file);
    const bool wav = capture.kind == CaptureKind::dictation || capture.kind == CaptureKind::meetingMicrophone;
    const InterruptedRecording outcome = wav ? platform::audio::completeInterruptedWav(capture.file)
                                             : platform::audio::completeInterruptedM4a(capture.file);
    if (outcome == InterruptedRecording::empty)
        return {false, 0, endedAt};
    if (outcome == InterruptedRecording::unknown)
        return {true, 0, endedAt};
    try {
        return {true, platform::audio::probe(capture.file).duration(), endedAt};
    } catch (const platform::audio::AudioFileError&) {
        return {true, 0, endedAt};
    }
}

} // namespace vellorquin
