#pragma once

#include <filesystem>

namespace vellorquin {

// The recent samples of a growing recording, written to a preview WAV for the resident recogniser.
struct LocalWhisperSnapshot {
    std::filesystem::path path;
    double end = 0; // seconds from the start of the recording

    friend bool operator==(const LocalWhisperSnapshot&, const LocalWhisperSnapshot&) = default;
};

} // namespace vellorquin
