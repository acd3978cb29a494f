#pragma once

// The tiny CTC spotter sets that testing/onnx_models/ctc_spotter.py writes at build time, loaded once per
// program on one thread, and log-probability matrices over their 65 columns (blank 64). Header-only, for the
// engine's test programs.

#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "testing/test_models.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// "standard", "variant", "f16_audio", "both_heads", "broken_no_features", ...
inline std::filesystem::path tinyCtcFolder(std::string_view set) {
    return onnxTestModel("ctc_spotter") / set;
}

inline const corvenna::CtcModels& tinyCtc(std::string_view set = "standard") {
    static std::mutex mutex;
    static std::map<std::string, corvenna::CtcModels, std::less<>> loaded;
    const std::lock_guard lock(mutex);
    auto found = loaded.find(set);
    if (found == loaded.end()) {
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
        configuration.threadCount = 1;
        found = loaded
                    .emplace(std::string(set),
                             corvenna::CtcModels::loadDirect(
                                 tinyCtcFolder(set), corvenna::CtcModelVariant::ctc110m, configuration))
                    .first;
    }
    return found->second;
}

inline corvenna::CtcTokenizer tinyCtcTokenizer() {
    return corvenna::CtcTokenizer::load(tinyCtcFolder("standard"));
}

// Frames where the blank is certain, on which tests place tokens.
class CtcEvidence {
public:
    static constexpr std::size_t columns = 65;
    static constexpr std::size_t blank = 64;

    explicit CtcEvidence(std::size_t frames) : matrix_(frames, row(blank)) {}

    // The tokens one per frame from `frame` on, each nearly certain.
    CtcEvidence& tokens(std::size_t frame, const std::vector<std::int64_t>& ids) {
        for (const auto id : ids)
            matrix_.at(frame++) = row(static_cast<std::size_t>(id));
        return *this;
    }
    const std::vector<std::vector<float>>& matrix() const { return matrix_; }

private:
    static std::vector<float> row(std::size_t winner) {
        std::vector<float> values(columns, std::log(1e-9f));
        values[winner] = std::log(1.0f - 64e-9f);
        return values;
    }
    std::vector<std::vector<float>> matrix_;
};

} // namespace testing_support
