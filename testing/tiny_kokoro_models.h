#pragma once

// The tiny Kokoro model sets of testing/onnx_models/kokoro.py and what they must give: token t lasts
// (1 + t mod 3) * prosody[0] / speed frames (rounded half away from zero, at least 1) and each 600-sample
// frame is a * sin(2 pi c k / 600) with c = t + 3 and a the row's timbre[0]. The test voice pack sets row r's
// timbre[0] to (r + 1) / 1024 and its prosody[0] to 1, so the amplitude names the row. Header-only.

#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_synthesizer.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"
#include "testing/test_models.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace testing_support::kokoro {

// "legacy", "v3", "v3-variants".
inline std::filesystem::path modelSet(std::string_view name) {
    return onnxTestModel("kokoro") / name;
}

// a ... z are ids 1 ... 26, "ə" 27, "ˈ" 28, "." 29, "," 30, " " 31.
inline corvenna::KokoroAneVocab vocab() {
    corvenna::KokoroAneVocab::Map map;
    for (char c = 'a'; c <= 'z'; ++c)
        map[std::string(1, c)] = c - 'a' + 1;
    map["ə"] = 27;
    map["ˈ"] = 28;
    map["."] = 29;
    map[","] = 30;
    map[" "] = 31;
    return corvenna::KokoroAneVocab(std::move(map));
}

inline std::string vocabJson() {
    std::string json = "{";
    const auto table = vocab();
    for (const auto& [key, id] : table.map())
        json += (json.size() > 1 ? "," : "") + std::string("\"") + key + "\":" + std::to_string(id);
    return json + "}";
}

inline corvenna::KokoroAneVoicePack voicePack(float prosody = 1.0F) {
    std::vector<float> values(corvenna::KokoroAneVoicePack::floatCount, 0.0F);
    for (std::size_t row = 0; row < 510; ++row) {
        values[row * 256] = static_cast<float>(row + 1) / 1024.0F;
        values[row * 256 + 128] = prosody;
    }
    return corvenna::KokoroAneVoicePack(std::move(values));
}

inline float amplitude(std::int64_t phonemeCount) {
    return static_cast<float>(std::clamp<std::int64_t>(phonemeCount, 1, 510)) / 1024.0F;
}

inline std::vector<std::int32_t> durations(const std::vector<std::int32_t>& ids, float prosody = 1.0F,
                                           float speed = 1.0F) {
    std::vector<std::int32_t> frames;
    for (const auto t : ids)
        frames.push_back(std::max(1, static_cast<std::int32_t>(std::round((1 + t % 3) * prosody / speed))));
    return frames;
}

// The audio the rule gives for these ids and durations at this amplitude.
inline std::vector<float> rendering(const std::vector<std::int32_t>& ids,
                                    const std::vector<std::int32_t>& frames, float a) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const double c = ids[i] + 3;
        for (std::int32_t f = 0; f < frames[i]; ++f) {
            for (int k = 0; k < 600; ++k)
                samples.push_back(
                    static_cast<float>(a * std::sin(2 * std::numbers::pi * std::fmod(c * k, 600.0) / 600.0)));
        }
    }
    return samples;
}

// Stage models loaded from one folder of bundles; a stage whose bundle is absent is "not loaded".
class FolderStageModels : public corvenna::KokoroAneStageModels {
public:
    explicit FolderStageModels(const std::filesystem::path& folder) {
        for (const auto stage : corvenna::allKokoroAneStages) {
            const auto bundle = folder / corvenna::bundleName(stage);
            if (std::filesystem::exists(bundle))
                models_[stage] = platform::neural::Model::load(bundle);
        }
    }
    std::shared_ptr<platform::neural::Model> model(corvenna::KokoroAneStage stage) const override {
        const auto found = models_.find(stage);
        if (found == models_.end())
            throw corvenna::KokoroAneError::modelNotLoaded(std::string(corvenna::bundleName(stage)));
        ++used_[stage];
        return found->second;
    }
    void remove(corvenna::KokoroAneStage stage) { models_.erase(stage); }
    void replace(corvenna::KokoroAneStage stage, const std::filesystem::path& bundle) {
        models_[stage] = platform::neural::Model::load(bundle);
    }
    int used(corvenna::KokoroAneStage stage) const { return used_[stage]; }

private:
    std::map<corvenna::KokoroAneStage, std::shared_ptr<platform::neural::Model>> models_;
    mutable std::map<corvenna::KokoroAneStage, int> used_;
};

} // namespace testing_support::kokoro
