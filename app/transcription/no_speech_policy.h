#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace vellorquin {

// The rules that decide a recording held no speech. Stateless: only the two static rules.
class NoSpeechPolicy {
public:
    NoSpeechPolicy() = delete;

    // A sample counts as digital silence when it is finite and its magnitude is at most this.
    static constexpr float kSilenceThreshold = 1e-5f;

    // The markers the recognisers write for stretches without speech, removed in this order.
    static constexpr std::string_view kMarkers[] = {"[BLANK_AUDIO]", "[NO_SPEECH]", "[SILENCE]"};

    // True exactly when the audio file opens and every sample of every channel, read at the file's own rate
    // and channel count, is finite and of magnitude at most kSilenceThreshold; a file of zero frames is
    // silent. Reads blocks of 4096 frames and answers false at the first louder or non-finite sample. Never
    // throws: a file that cannot be read, a read error or a stop request answers false (not silent).
    // Blocking; call it off the main thread.
    static bool isDigitalSilence(const std::filesystem::path& file, std::stop_token stop = {});

    // True when nothing but white space remains after removing every occurrence of each marker (ignoring
    // letter case), one marker after the other.
    static bool isEmptyTranscript(std::string_view transcript);
};

} // namespace vellorquin
