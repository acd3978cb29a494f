#include "testing/doubles/transcription_doubles.h"

#include "app/library/provider_error.h"

namespace vellorquin::doubles {

void FakeResidentWhisper::waitUntilReady(std::stop_token) {
    if (readyFailure)
        throw ProviderError(*readyFailure);
}

LocalWhisperReply FakeResidentWhisper::infer(std::span<const float>, std::stop_token) {
    LocalWhisperReply reply;
    reply.segments.emplace();
    reply.silent = true;
    return reply;
}

FakeResidentWhisperWorkers::FakeResidentWhisperWorkers() : state_(std::make_shared<State>()) {}

LocalWhisperLiveService::WorkerFactory FakeResidentWhisperWorkers::factory() const {
    return [state = state_](const std::filesystem::path&, const std::string& model,
                            const std::string& language) -> std::shared_ptr<ResidentWhisperServing> {
        auto worker = std::make_shared<FakeResidentWhisper>();
        worker->readyFailure = std::exchange(state->nextReadyFailure, std::nullopt);
        state->made.push_back({model, language, worker});
        return worker;
    };
}

LocalWhisperLiveService::Runtime FakeResidentWhisperWorkers::runtime() const {
    return [](const std::string&) -> std::optional<std::filesystem::path> {
        return std::filesystem::path("/opt/lumaret-test/bin/vellorquin-live");
    };
}

} // namespace vellorquin::doubles
