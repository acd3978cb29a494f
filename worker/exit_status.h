#pragma once

namespace vellorquin::live {

// The worker's exit statuses: its only failure report, since it writes no error text anywhere.
enum class ExitStatus : int {
    finished = 0,            // end of input, a count of 0, or input ending inside a frame
    badArguments = 2,        // not exactly two arguments
    unknownLanguage = 3,     // a language other than "auto" that the library does not know
    modelNotLoaded = 4,      // the model file cannot be loaded
    countOutOfRange = 5,     // a frame's sample count outside the allowed window sizes
    unusableSample = 6,      // a NaN, an infinity or a sample far outside -1 to 1
    transcriptionFailed = 7, // the library's transcription call failed
};

constexpr int code(ExitStatus status) {
    return static_cast<int>(status);
}

} // namespace vellorquin::live
