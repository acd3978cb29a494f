#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

// Plays one audio file on the default output. Main thread only.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Starts playback from the beginning; false when the output refuses it.
    virtual bool play() = 0;
    virtual void stop() = 0;
    // False once the file has played to its end or playback was stopped.
    virtual bool isPlaying() const = 0;
};

// Opens a file for playback. Throws Error, whose message is shown to the user, when the file cannot be read
// as audio.
using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>(const std::filesystem::path&)>;

} // namespace platform
