#pragma once

// Models that run real ones on one thread and add up the time their predictions take, so a benchmark can
// report the share of its wall time spent inside Model::prediction.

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

// A copy of a models folder whose every compiled model folder ("*.mlmodelc") is a timed model running the
// original; every other file is copied as it is. Names its models "<prefix>-<n>".
class TimedModelTree {
public:
    TimedModelTree(const std::filesystem::path& original, const std::string& prefix) {
        root_ = temp_.path() / original.filename();
        copy(original, root_, prefix);
    }
    const std::filesystem::path& root() const { return root_; }
    double seconds() const {
        double total = 0;
        for (const auto& model : models_)
            total += model->seconds();
        return total;
    }
    void clear() {
        for (const auto& model : models_)
            model->clear();
    }

private:
    void copy(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& prefix) {
        namespace fs = std::filesystem;
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from)) {
            const auto target = to / entry.path().filename();
            if (entry.is_directory() && entry.path().extension() == ".mlmodelc") {
                models_.push_back(std::make_unique<TimedModel>(
                    entry.path(), prefix + "-" + std::to_string(models_.size())));
                models_.back()->placeAt(target);
            } else if (entry.is_directory()) {
                copy(entry.path(), target, prefix);
            } else {
                fs::copy_file(entry.path(), target);
            }
        }
    }

    testing_support::TempDir temp_;
    std::filesystem::path root_;
    std::vector<std::unique_ptr<TimedModel>> models_;
};

} // namespace bench_support
