#include "app/meetings/engine_offline_diarization_service.h"

#include "app/library/provider_error.h"
#include "app/transcription/audio_conversion.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "platform/crypto.h"
#include "platform/file_removal.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace vellorquin {

struct OfflineDiarizationState {
    EngineOfflineDiarizationService::FolderCheck verify;
    std::mutex mutex; // one call at a time
    std::unique_ptr<corvenna::OfflineDiarizerManager> manager;
    std::optional<std::filesystem::path> loadedDirectory;
    std::atomic<int> loads = 0;
};

namespace {

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Could not read the speaker PLDA parameters", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<platform::neural::Model> loadModel(const std::filesystem::path& folder,
                                                   platform::neural::ComputeUnits units) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::neural::Model::load(folder, configuration);
}

// Loads the four models and the PLDA vector; the manager is replaced only when everything loaded.
void load(OfflineDiarizationState& state, const std::filesystem::path& directory) {
    std::vector<double> psi =
        EngineOfflineDiarizationService::decodePLDAPsi(readText(directory / "plda-parameters.json"));
    using platform::neural::ComputeUnits;
    corvenna::OfflineDiarizerModels models{loadModel(directory / "Segmentation.mlmodelc", ComputeUnits::all),
                                           loadModel(directory / "FBank.mlmodelc", ComputeUnits::cpuOnly),
                                           loadModel(directory / "Embedding.mlmodelc", ComputeUnits::all),
                                           loadModel(directory / "PldaRho.mlmodelc", ComputeUnits::all),
                                           std::move(psi),
                                           0};
    auto manager =
        std::make_unique<corvenna::OfflineDiarizerManager>(corvenna::OfflineDiarizerConfig::defaults());
    manager->initialize(std::move(models));
    state.manager = std::move(manager);
    state.loadedDirectory = directory;
    ++state.loads;
}

std::vector<SpeakerTimeRange> diarize(OfflineDiarizationState& state, const std::filesystem::path& audio,
                                      const std::filesystem::path& directory, std::stop_token stop) {
    const std::lock_guard lock(state.mutex);
    state.verify(directory);
    if (!state.manager || state.loadedDirectory != directory)
        load(state, directory);
    if (!state.manager)
        throw ProviderError(std::string(EngineOfflineDiarizationService::kUnavailable));

    const std::filesystem::path work =
        platform::paths::temporaryFolder() / ("Vellorquin-diarize-" + platform::Uuid::random().string());
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::owner_all);
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() { platform::removeAllIgnoringErrors(folder); }
    } cleanup{work};

    const std::filesystem::path source = AudioConversion::audioSource(audio, work, stop);
    const corvenna::DiarizationResult result = state.manager->process(source, nullptr, stop);
    std::vector<SpeakerTimeRange> ranges;
    ranges.reserve(result.segments.size());
    for (const corvenna::TimedSpeakerSegment& segment : result.segments)
        ranges.push_back({static_cast<double>(segment.startTimeSeconds),
                          static_cast<double>(segment.endTimeSeconds), segment.speakerId});
    return ranges;
}

} // namespace

EngineOfflineDiarizationService::EngineOfflineDiarizationService(FolderCheck verify)
    : state_(std::make_shared<OfflineDiarizationState>()) {
    state_->verify = std::move(verify);
}

EngineOfflineDiarizationService::~EngineOfflineDiarizationService() = default;

int EngineOfflineDiarizationService::loadCount() const {
    return state_->loads;
}

platform::Task<std::vector<SpeakerTimeRange>>
EngineOfflineDiarizationService::ranges(std::filesystem::path audioPath,
                                        std::filesystem::path modelDirectory) {
    co_await platform::checkCancellation();
    // The job holds the state, so a call that outlives the service still ends cleanly.
    auto job = platform::background([state = state_, audioPath, modelDirectory](std::stop_token stop) {
        return diarize(*state, audioPath, modelDirectory, stop);
    });
    std::vector<SpeakerTimeRange> result = co_await std::move(job);
    co_await platform::checkCancellation();
    co_return result;
}

std::vector<double> EngineOfflineDiarizationService::decodePLDAPsi(std::string_view json) {
    const platform::Json document = platform::parseJson(json);
    const auto unreadable = [] { return ProviderError(std::string(kPLDAUnreadable)); };
    if (!document.is_object() || !document.contains("tensors") || !document["tensors"].is_object())
        throw unreadable();
    const platform::Json& tensors = document["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object())
        throw unreadable();
    const platform::Json& psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string())
        throw unreadable();
    const std::optional<std::string> bytes =
        platform::crypto::base64Decode(psi["data_base64"].get<std::string>());
    if (!bytes || bytes->size() % 4 != 0)
        throw unreadable();
    std::vector<double> values;
    values.reserve(bytes->size() / 4);
    for (std::size_t offset = 0; offset < bytes->size(); offset += 4) {
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) // byte 0 is the least significant
            bits = (bits << 8) | static_cast<unsigned char>((*bytes)[offset + static_cast<std::size_t>(i)]);
        values.push_back(static_cast<double>(std::bit_cast<float>(bits)));
    }
    return values;
}

} // namespace vellorquin
