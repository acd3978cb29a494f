#pragma once

// Test support for the recovery of what earlier runs left: what a start says of each recording it keeps,
// counted in what a program said, and where a file step falls.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vellorquin::recovery_test {

// What a start says of a capture that its run was still recording; of one its recorder had finished, whose
// entry the run had not saved; and of a recording whose entry a run saved but that the run did not finish
// with. Each is followed by the recording's place.
inline constexpr const char* kRecovered =
    "Lumaret ended during a recording; the audio recorded until then was recovered.\nRecording saved in "
    "History for playback and retry: ";
inline constexpr const char* kTextNotSaved =
    "Lumaret ended before the text of a finished recording was saved; the recording is kept in History, "
    "awaiting transcription.\nRecording saved in History for playback and retry: ";
inline constexpr const char* kKeptUnfinished =
    "Lumaret ended before it had finished a recording; it is kept in History, awaiting transcription.\n"
    "Recording saved in History for playback and retry: ";

// How many times a text was said.
inline long timesIn(const std::string& said, const std::string& text) {
    long times = 0;
    for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size()))
        ++times;
    return times;
}

// Whether `path` lies in `folder` (or is it).
inline bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace vellorquin::recovery_test
