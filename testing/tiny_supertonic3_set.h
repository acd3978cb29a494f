#pragma once

// Test support: Supertonic-3 voice styles and a small unicode indexer. A style holds `ttl` at "style_ttl"
// [0, 0, 0] and `dp` at "style_dp" [0, 0, 0], zeros elsewhere; the indexer gives code point v the id v + 1
// for v below 256. Header-only, for test executables.

#include "platform/json.h"
#include "testing/model_hub_environment.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support::supertonic3 {

inline platform::Json styleComponent(int tokens, int width, float first,
                                     std::vector<std::int64_t> dims = {}) {
    std::vector<std::vector<std::vector<float>>> data(
        1, std::vector<std::vector<float>>(static_cast<std::size_t>(tokens),
                                           std::vector<float>(static_cast<std::size_t>(width))));
    if (tokens > 0 && width > 0)
        data[0][0][0] = first;
    if (dims.empty())
        dims = {1, tokens, width};
    return {{"data", data}, {"dims", dims}, {"type", "float32"}};
}

inline std::string voiceStyleJson(float ttl, float dp) {
    return platform::Json{{"style_ttl", styleComponent(50, 256, ttl)},
                          {"style_dp", styleComponent(8, 16, dp)}}
        .dump();
}

inline std::string unicodeIndexerJson() {
    std::vector<std::int64_t> indexer(256);
    for (std::size_t v = 0; v < indexer.size(); ++v)
        indexer[v] = static_cast<std::int64_t>(v) + 1;
    return platform::Json(indexer).dump();
}

inline constexpr const char* repo = "Harrowmere/supertonic3-coreml";

// Every file of the repository folder: the tiny models, the indexer, "tts.json" when given, and the voice
// styles F1 (style_ttl 0.5, style_dp 0.1) and M1 (style_ttl 2, style_dp 0.3).
inline void writeRepository(
    const std::filesystem::path& folder,
    std::optional<std::string> ttsJson = std::string(
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})")) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "voice_styles");
    fs::copy(onnxTestModel("supertonic3"), folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeFile(folder / "unicode_indexer.json", unicodeIndexerJson());
    if (ttsJson)
        writeFile(folder / "tts.json", *ttsJson);
    writeFile(folder / "voice_styles" / "F1.json", voiceStyleJson(0.5f, 0.1f));
    writeFile(folder / "voice_styles" / "M1.json", voiceStyleJson(2.0f, 0.3f));
}

// Serves such a repository on the environment's hub.
inline void serveRepository(ModelHubEnvironment& env, std::optional<std::string> ttsJson = std::nullopt) {
    TempDir folder;
    if (ttsJson)
        writeRepository(folder.path(), ttsJson);
    else
        writeRepository(folder.path());
    env.serveFolder(repo, folder.path());
}

} // namespace testing_support::supertonic3
