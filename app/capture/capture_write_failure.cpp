#include "app/capture/capture_write_failure.h"

#include "platform/audio/audio_file_error.h"
#include "platform/error.h"

#include <cstring>

namespace vellorquin {

CaptureWriteFailure CaptureWriteFailure::of(const std::exception_ptr& failure,
                                            std::vector<InterruptedCapture> tracks) {
    const std::string message = platform::describe(failure, "The audio file could not be written.");
    std::string reason = message;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const platform::audio::AudioFileError& error) {
            if (error.systemCode() != 0)
                reason = std::strerror(error.systemCode());
        } catch (...) {
        }
    }
    return CaptureWriteFailure(message, std::move(reason), std::move(tracks));
}

bool CaptureWriteFailure::isRefusedWrite(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::audio::AudioFileError& error) {
        return error.kind() == platform::audio::AudioFileErrorKind::writeFailed && error.systemCode() != 0;
    } catch (...) {
        return false;
    }
}

} // namespace vellorquin
