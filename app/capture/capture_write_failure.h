#pragma once

#include "app/capture/interrupted_capture.h"
#include "app/library/provider_error.h"

#include <exception>
#include <string>
#include <vector>

namespace vellorquin {

// A capture that stopped because its audio could not be written (a full disk, a file-size limit, a failing
// device). what() is the writer's message; what reached the disk is kept in tracks(), each as a capture to
// be completed before it is read: a dictation's recording, or every track of a meeting, the whole ones too.
class CaptureWriteFailure : public ProviderError {
public:
    CaptureWriteFailure(const std::string& message, std::string reason,
                        std::vector<InterruptedCapture> tracks)
        : ProviderError(message), reason_(std::move(reason)), tracks_(std::move(tracks)) {}

    // The write error `failure` of the capture kept in `tracks`.
    static CaptureWriteFailure of(const std::exception_ptr& failure, std::vector<InterruptedCapture> tracks);
    // Whether `failure` is an audio file's write that the system refused (it gave a reason: ENOSPC, EFBIG,
    // EIO…), rather than a failure of the capture or of the encoder.
    static bool isRefusedWrite(const std::exception_ptr& failure);

    // Why the disk refused, as the system says it ("No space left on device"); the whole message when the
    // system gave no reason.
    const std::string& reason() const { return reason_; }
    const std::vector<InterruptedCapture>& tracks() const { return tracks_; }

private:
    std::string reason_;
    std::vector<InterruptedCapture> tracks_;
};

} // namespace vellorquin
