#pragma once

// Models that run real ones on one thread and add up the time their predictions take, so a benchmark can
// report the share of its wall time spent inside Model::prediction: one model by itself, or a whole folder.

#include "bench/bench_support.h"
#include "platform/neural/model.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

// A model that runs a real one on one thread and adds up the time its predictions take.
class TimedModel {
public:
    TimedModel(const std::filesystem::path& folder, const std::string& name)
        : real_(testing_support::loadTinyModel(folder)), name_(name) {
        namespace neural = platform::neural;
        neural::ScriptedModel scripted = neural::ScriptedModel::single(
            real_->description(), [this](const neural::FeatureProvider& inputs, neural::State*) {
                const auto start = std::chrono::steady_clock::now();
                auto outputs = real_->prediction(inputs).features();
                seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return outputs;
            });
        scripted.recordsInputValues = false;
        registration_.emplace(neural::registerScriptedModel(name, std::move(scripted)));
        path_ = folder_ / (name + ".mlmodelc");
        placeAt(path_);
        model_ = neural::Model::load(path_);
    }
    TimedModel(const TimedModel&) = delete;
    TimedModel& operator=(const TimedModel&) = delete;

    const std::shared_ptr<platform::neural::Model>& model() const { return model_; }
    // The timed model's folder, for owners that load their model from a path.
    const std::filesystem::path& path() const { return path_; }
    // Writes one more folder that loads as this timed model.
    void placeAt(const std::filesystem::path& folder) const {
        platform::neural::writeScriptedModelFolder(folder, name_);
    }
    double seconds() const { return seconds_; }
    void clear() {
        seconds_ = 0;
        registration_->clearRecords();
    }

private:
    std::shared_ptr<platform::neural::Model> real_;
    std::string name_;
    testing_support::TempDir folder_;
    std::filesystem::path path_;
    std::optional<platform::neural::ScriptedModelRegistration> registration_;
    std::shared_ptr<platform::neural::Model> model_;
    std::atomic<double> seconds_ = 0;
};

// A copy of a models folder whose every compiled model folder ("*.mlmodelc") runs the original on one thread
// through the timed back end (bench_support.h); every other file is copied as it is. One tree a process: the
// time is the back end's one count of all timed predictions.
class TimedModelTree {
public:
    explicit TimedModelTree(const std::filesystem::path& original)
        : root_(timedSet(original, temp_.path() / original.filename(), 1)) {}
    const std::filesystem::path& root() const { return root_; }
    double seconds() const { return static_cast<double>(predictionNanoseconds.load()) * 1e-9; }
    void clear() { predictionNanoseconds = 0; }

private:
    testing_support::TempDir temp_;
    std::filesystem::path root_;
};

} // namespace bench_support
