#include "testing/platform/fake_audio_playback.h"

#include "platform/error.h"

#include <optional>
#include <utility>

namespace platform {

struct FakeAudioPlayback::State {
    std::vector<std::filesystem::path> opened;
    std::optional<std::string> openFailure;
    bool refuseStart = false;
    int live = 0;
    std::vector<bool*> playing;
};

namespace {

class FakePlayer final : public AudioPlayer {
public:
    FakePlayer(std::shared_ptr<FakeAudioPlayback::State> state, bool refuseStart)
        : state_(std::move(state)), refuseStart_(refuseStart) {
        ++state_->live;
        state_->playing.push_back(&playing_);
    }
    ~FakePlayer() override {
        --state_->live;
        std::erase(state_->playing, &playing_);
    }
    bool play() override {
        playing_ = !refuseStart_;
        return playing_;
    }
    void stop() override { playing_ = false; }
    bool isPlaying() const override { return playing_; }

private:
    std::shared_ptr<FakeAudioPlayback::State> state_;
    bool refuseStart_;
    bool playing_ = false;
};

} // namespace

FakeAudioPlayback::FakeAudioPlayback() : state_(std::make_shared<State>()) {}

AudioPlayerFactory FakeAudioPlayback::factory() {
    return [state = state_](const std::filesystem::path& file) -> std::unique_ptr<AudioPlayer> {
        state->opened.push_back(file);
        if (auto failure = std::exchange(state->openFailure, std::nullopt))
            throw Error(*failure);
        return std::make_unique<FakePlayer>(state, std::exchange(state->refuseStart, false));
    };
}

void FakeAudioPlayback::failNextOpen(std::string message) {
    state_->openFailure = std::move(message);
}
void FakeAudioPlayback::refuseNextStart() {
    state_->refuseStart = true;
}

void FakeAudioPlayback::finishPlaying() {
    for (bool* playing : state_->playing)
        *playing = false;
}

const std::vector<std::filesystem::path>& FakeAudioPlayback::openedFiles() const {
    return state_->opened;
}
int FakeAudioPlayback::livePlayers() const {
    return state_->live;
}

int FakeAudioPlayback::playingPlayers() const {
    int count = 0;
    for (const bool* playing : state_->playing)
        count += *playing ? 1 : 0;
    return count;
}

} // namespace platform
