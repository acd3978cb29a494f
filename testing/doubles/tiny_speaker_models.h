#pragma once

// The offline diarizer's tiny test models (testing/onnx_models/offline_diarizer.py) published on a test model
// hub as the speaker models of one revision, and catalogues that fetch from that hub. Header-only, for test
// programs that link cpp-httplib.

#include "app/meetings/speaker_model_catalogue.h"
#include "testing/fake_model_hub.h"
#include "testing/test_models.h"

#include <filesystem>
#include <map>
#include <string>

namespace vellorquin::doubles {

inline constexpr const char* kSpeakerModelRepository = "Harrowmere/speaker-diarization-onnx";

// Points the catalogue's files at the hub, whose redirects stay on its own host.
inline void fetchFrom(SpeakerModelCatalogue& catalogue, const testing_support::FakeModelHub& hub) {
    catalogue.hubRoot = hub.url();
    catalogue.hub.mainDomain = "127.0.0.1";
    catalogue.hub.shortDomain = "hf.localhost";
    catalogue.hub.redirectScheme = "http";
}

// Adds every file of the tiny models to the hub at `revision` (their contents by relative path go to
// `contents` when given) and returns the catalogue of them that fetches from the hub.
inline SpeakerModelCatalogue
publishTinySpeakerModels(testing_support::FakeModelHub& hub, const std::string& revision,
                         std::map<std::string, std::string>* contents = nullptr) {
    const std::filesystem::path models = testing_support::onnxTestModel("offline_diarizer");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = std::filesystem::relative(entry.path(), models).generic_string();
        const std::string content = testing_support::readFile(entry.path());
        if (contents)
            (*contents)[path] = content;
        hub.addFile(kSpeakerModelRepository, path, {content}, revision);
    }
    SpeakerModelCatalogue catalogue =
        SpeakerModelCatalogue::fromFolder(models, "speaker-diarization-onnx", revision);
    fetchFrom(catalogue, hub);
    return catalogue;
}

} // namespace vellorquin::doubles
