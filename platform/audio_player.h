#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Playback for tests: players that play until the test ends them, with failures to inject.
class FakeAudioPlayback {
public:
    FakeAudioPlayback();

    AudioPlayerFactory factory();

    // The next open fails with this message.
    void failNextOpen(std::string message);
    // The next player refuses to start.
    void refuseNextStart();
    // The playing player reaches the end of its file.
    void finishPlaying();

    const std::vector<std::filesystem::path>& openedFiles() const;
    int livePlayers() const;
    int playingPlayers() const;

    struct State; // shared with the players it made

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
