#pragma once

#include "platform/audio_player.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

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
