#pragma once

#include "app/meetings/offline_diarization_service.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vellorquin {

struct OfflineDiarizationState;

// Speaker turns from the speech engine's offline diarizer, loaded from the installed speaker-model folder
// ("Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc" and "PldaRho.mlmodelc", each holding
// model.onnx, and "plda-parameters.json"). Every call checks the folder first; the models are loaded once per
// folder and kept until a load from another folder succeeds. Calls run one at a time on a background thread;
// each works in a private folder of the temporary folder that is removed when it ends.
class EngineOfflineDiarizationService final : public OfflineDiarizationService {
public:
    static constexpr std::string_view kPLDAUnreadable = "Speaker PLDA parameters could not be read.";
    static constexpr std::string_view kUnavailable = "Speaker models are unavailable.";

    // `verify` checks the model folder (the installer's full check) and throws its failure.
    using FolderCheck = std::function<void(const std::filesystem::path& directory)>;

    explicit EngineOfflineDiarizationService(FolderCheck verify);
    ~EngineOfflineDiarizationService() override;

    platform::Task<std::vector<SpeakerTimeRange>> ranges(std::filesystem::path audioPath,
                                                         std::filesystem::path modelDirectory) override;

    // The PLDA parameter vector of "plda-parameters.json": "tensors" → "psi" → "data_base64", standard base64
    // of little-endian 32-bit floats. ProviderError kPLDAUnreadable for another shape, bad base64 or a byte
    // count that is not a multiple of 4; the JSON reader's error for text that is not JSON.
    static std::vector<double> decodePLDAPsi(std::string_view json);

    // How many times models were loaded, for tests of the reuse rule.
    int loadCount() const;

private:
    std::shared_ptr<OfflineDiarizationState> state_;
};

} // namespace vellorquin
