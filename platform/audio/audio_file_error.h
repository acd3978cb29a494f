#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>

namespace platform::audio {

// Why an audio file could not be read or written, so callers can choose their own message.
enum class AudioFileErrorKind {
    cannotOpen,      // missing, unreadable or not a regular file
    emptyFile,       // zero bytes
    notAudio,        // not a media file that can be read, or its header is damaged
    noAudioTrack,    // a media file without a decodable audio stream (a silent video, say)
    decodeFailed,    // the audio data could not be decoded or converted
    writeFailed,     // creating, encoding or writing an output file failed
    invalidArgument, // a sample rate, channel count or sample block that cannot be used
};

// Every error of the audio-file layer; what() is an English sentence naming the file where there is one.
// A failure the system gave a reason for keeps its errno (ENOSPC, EFBIG, EIO…) in systemCode(); 0 otherwise.
class AudioFileError : public Error {
public:
    AudioFileError(AudioFileErrorKind kind, const std::string& message, int systemCode = 0)
        : Error(message), kind_(kind), systemCode_(systemCode) {}
    AudioFileErrorKind kind() const noexcept { return kind_; }
    int systemCode() const noexcept { return systemCode_; }

private:
    AudioFileErrorKind kind_;
    int systemCode_;
};

} // namespace platform::audio
