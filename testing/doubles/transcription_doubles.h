#pragma once

#include "app/transcription/local_whisper_live_service.h"
#include "app/transcription/resident_whisper_process.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin::doubles {

// A resident worker that is ready at once (or fails as scripted) and hears nothing.
class FakeResidentWhisper final : public ResidentWhisperServing {
public:
    void waitUntilReady(std::stop_token stop) override;
    LocalWhisperReply infer(std::span<const float> samples, std::stop_token stop) override;
    void terminate() override { terminated = true; }

    std::optional<std::string> readyFailure;
    std::atomic<bool> terminated = false;
};

// Makes FakeResidentWhisper workers for LocalWhisperLiveService and remembers each one. The runtime it hands
// out finds a worker program for every model, so the service itself never refuses a model.
class FakeResidentWhisperWorkers {
public:
    struct Made {
        std::string model;
        std::string language;
        std::shared_ptr<FakeResidentWhisper> worker;
    };

    FakeResidentWhisperWorkers();

    LocalWhisperLiveService::WorkerFactory factory() const;
    LocalWhisperLiveService::Runtime runtime() const;

    const std::vector<Made>& made() const { return state_->made; }
    // The next worker fails while getting ready.
    void failNextReady(std::string message) { state_->nextReadyFailure = std::move(message); }

private:
    struct State {
        std::vector<Made> made;
        std::optional<std::string> nextReadyFailure;
    };
    std::shared_ptr<State> state_;
};

} // namespace vellorquin::doubles
