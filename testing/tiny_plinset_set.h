#pragma once

// Test support: a Plinset repository folder of the tiny models of testing/onnx_models/plinset.py and a
// phoneme vocabulary whose ids pick the models' durations ("d" 0.4, "e" 2.5, "f" 3.5, "g" 4000 frames, the
// rest 2). Header-only, for test executables.

#include "platform/json.h"
#include "testing/model_hub_environment.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <filesystem>

namespace testing_support::plinset {

inline constexpr const char* repo = "Harrowmere/plinset-tts-coreml";

inline platform::Json vocabulary() {
    return {{"a", 1},  {"b", 2},       {"c", 3},       {"T", 4},       {"t", 5},       {" ", 6},
            {".", 7},  {"\u02C8", 8},  {"d", 10},      {"e", 11},      {"f", 12},      {"g", 13},
            {"w", 14}, {"\u0254", 15}, {"\u027E", 16}, {"\u0259", 17}, {"\u0279", 18}, {"\u0294", 19},
            {"k", 20}, {"\u00E6", 21}, {"!", 22},      {"?", 23},      {",", 24}};
}

// The two models and "vocab.json" in the folder.
inline void writeRepository(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::copy(onnxTestModel("plinset"), folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeFile(folder / "vocab.json", vocabulary().dump());
}

// The repository of a variant ("int8" or "fp32") on the environment's hub.
inline void serveRepository(ModelHubEnvironment& env, const std::string& variant) {
    TempDir folder;
    writeRepository(folder.path());
    env.serveFolder(repo, folder.path(), variant + "/");
}

} // namespace testing_support::plinset
