#pragma once

#include "platform/task.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vellorquin {

// One speaker turn found in a recording.
struct SpeakerTimeRange {
    double start = 0; // seconds from the start of the recording
    double end = 0;   // seconds
    std::string speaker;

    friend bool operator==(const SpeakerTimeRange&, const SpeakerTimeRange&) = default;
};

// Speaker labelling of saved meeting recordings. Construction loads nothing; the store keeps the one
// instance for the processing task.
class OfflineDiarizationService {
public:
    virtual ~OfflineDiarizationService() = default;

    // The speaker turns of the recording, found with the speaker models in `modelDirectory`, in the order
    // the diarizer gives them. Throws the service's message errors, and CancellationError.
    virtual platform::Task<std::vector<SpeakerTimeRange>> ranges(std::filesystem::path audioPath,
                                                                 std::filesystem::path modelDirectory) = 0;
};

} // namespace vellorquin
