#pragma once

#include "engine/synthesis/chatterbox/chatterbox_models.h"
#include "testing/test_models.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace testing_support {

// The tiny multilingual Chatterbox set of testing/onnx_models/chatterbox.py, whose audio spells the text ids
// back: sample 960j + 959, times 8192, is speech token j.
inline std::filesystem::path tinyChatterboxFolder() {
    return onnxTestModel("chatterbox");
}

inline std::shared_ptr<const platform::neural::Model> tinyChatterboxVariant(std::string_view name) {
    return loadTinyModel(onnxTestModel("chatterbox_variants") / name);
}

// The set loaded straight from the folder (tables and tokenizer read once per test program).
inline corvenna::ChatterboxModels tinyChatterboxModels() {
    using namespace corvenna;
    static const auto tables = std::make_shared<const ChatterboxTables>(
        ChatterboxTables::load(tinyChatterboxFolder() / "tables/tables.safetensors"));
    const auto folder = tinyChatterboxFolder();
    ChatterboxModels models;
    models.prefill = loadTinyModel(folder / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    models.decode = loadTinyModel(folder / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    models.flow = loadTinyModel(folder / "Flow-N500-fp16.mlmodelc");
    models.vocoder = loadTinyModel(folder / "HiFT-T1000-fp16.mlmodelc");
    models.tokenizer = std::make_shared<const ChatterboxTokenizer>(
        folder / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    models.tables = tables;
    models.voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(folder / "tables/voice-default.safetensors"));
    models.repoDir = folder;
    return models;
}

// A voice of the tiny set's kind: condRows conditioning rows marked [4] = 1, promptTokens prompt tokens
// 1000 + i with two feature frames each.
inline corvenna::ChatterboxTables::Voice tinyChatterboxVoice(std::int64_t condRows,
                                                             std::int64_t promptTokens) {
    corvenna::ChatterboxTables::Voice voice;
    voice.condEmb = {condRows, 1024, std::vector<float>(static_cast<std::size_t>(condRows * 1024), 0.0F)};
    for (std::int64_t r = 0; r < condRows; ++r)
        voice.condEmb.values[static_cast<std::size_t>(r * 1024 + 4)] = 1.0F;
    for (std::int64_t i = 0; i < promptTokens; ++i)
        voice.promptTokens.push_back(static_cast<std::int32_t>(1000 + i));
    voice.promptFeat = {2 * promptTokens, 80,
                        std::vector<float>(static_cast<std::size_t>(160 * promptTokens), 0.0F)};
    voice.embedding.assign(192, 0.0F);
    return voice;
}

} // namespace testing_support
