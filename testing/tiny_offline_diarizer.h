#pragma once

// The offline diarizer's tiny hand-set models (testing/onnx_models/offline_diarizer.py), loaded once per test
// program on one thread each. Header-only, for the engine's test programs.

#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/offline/offline_diarizer_models.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

inline std::filesystem::path tinyOfflineDiarizerFolder() {
    return onnxTestModel("offline_diarizer");
}

inline std::filesystem::path brokenOfflineDiarizerModel(const std::string& name) {
    return onnxTestModel("offline_diarizer_broken") / name;
}

// The four models and psi, shared by every test of the program.
inline const corvenna::OfflineDiarizerModels& tinyOfflineDiarizerModels() {
    static const corvenna::OfflineDiarizerModels models = [] {
        const auto folder = tinyOfflineDiarizerFolder();
        return corvenna::OfflineDiarizerModels{
            loadTinyModel(folder / "Segmentation.mlmodelc"),      loadTinyModel(folder / "FBank.mlmodelc"),
            loadTinyModel(folder / "Embedding.mlmodelc"),         loadTinyModel(folder / "PldaRho.mlmodelc"),
            corvenna::OfflineDiarizerModels::loadPLDAPsi(folder), 0.25};
    }();
    return models;
}

// A model that runs a real one and records every call, loaded from a scripted folder under `folder`.
class CountingModel {
public:
    CountingModel(const std::string& name, std::shared_ptr<platform::neural::Model> real,
                  const std::filesystem::path& folder)
        : registration_(platform::neural::registerScriptedModel(name, wrap(real))) {
        platform::neural::writeScriptedModelFolder(folder / (name + ".mlmodelc"), name);
        model_ = platform::neural::Model::load(folder / (name + ".mlmodelc"));
    }
    const std::shared_ptr<platform::neural::Model>& model() const { return model_; }
    // The first dimension of the named input of every call, in order.
    std::vector<std::int64_t> batchSizes(const std::string& input) const {
        std::vector<std::int64_t> sizes;
        for (const auto& call : registration_.calls())
            sizes.push_back(call.inputs.at(input).multiArrayValue()->shape().front());
        return sizes;
    }
    std::size_t calls() const { return registration_.calls().size(); }

private:
    static platform::neural::ScriptedModel wrap(std::shared_ptr<platform::neural::Model> real) {
        return platform::neural::ScriptedModel::single(
            real->description(),
            [real](const platform::neural::FeatureProvider& inputs, platform::neural::State*) {
                return real->prediction(inputs).features();
            });
    }

    platform::neural::ScriptedModelRegistration registration_;
    std::shared_ptr<platform::neural::Model> model_;
};

} // namespace testing_support
