#pragma once

// The tiny Parakeet TDT model sets that testing/onnx_models/parakeet_tdt.py writes at build time, loaded for
// the batch recogniser's tests on one thread per model. Header-only, for the engine's test programs.

#include "engine/asr/batch/asr_models.h"
#include "testing/test_models.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// "v3", "v3_time_major", "v2", "tdtCtc110m", "tdtJa", "broken_encoder_width", ...
inline std::filesystem::path tinyParakeetFolder(std::string_view set) {
    return onnxTestModel("parakeet_tdt") / set;
}

inline platform::neural::ModelConfiguration tinyParakeetConfiguration() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

// A set loaded from its folder, once per program (loads are slow next to the tiny models' runs).
inline const corvenna::AsrModels& tinyParakeet(std::string_view set, corvenna::AsrModelVersion version) {
    static std::mutex mutex;
    static std::map<std::string, corvenna::AsrModels> loaded;
    const std::lock_guard lock(mutex);
    const std::string key = std::string(set) + "/" + std::string(corvenna::caseName(version));
    auto found = loaded.find(key);
    if (found == loaded.end()) {
        found = loaded
                    .emplace(key, corvenna::AsrModels::loadLocal(tinyParakeetFolder(set), version,
                                                                 tinyParakeetConfiguration()))
                    .first;
    }
    return found->second;
}

// The id of a piece in a vocabulary; throws when it has none.
inline std::int64_t pieceId(const corvenna::TokenVocabulary& vocabulary, std::string_view piece) {
    for (const auto& [id, text] : vocabulary) {
        if (text == piece)
            return id;
    }
    throw std::out_of_range("No piece \"" + std::string(piece) + "\" in the vocabulary");
}

} // namespace testing_support
