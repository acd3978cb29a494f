#pragma once

#include "engine/synthesis/chatterbox/chatterbox_models.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_models.h"
#include "testing/test_models.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

inline std::filesystem::path tinyChatterboxNanoFolder() {
    return onnxTestModel("chatterbox-nano");
}

// The Nano set loaded straight from its folder for one capacity, with small tables in memory (text rows up to
// 63, [0] = id; speech rows [1] = token) so that a test does not hold the 50,276-row text table.
inline corvenna::ChatterboxNanoModels tinyChatterboxNanoModels(
    corvenna::ChatterboxNanoOutputCapacity capacity = corvenna::ChatterboxNanoOutputCapacity::standard) {
    using namespace corvenna;
    static const auto tables = [] {
        ChatterboxTables::Nano made;
        made.textEmb = {64, 768, std::vector<float>(64 * 768, 0.0F)};
        for (std::int64_t t = 0; t < 64; ++t)
            made.textEmb.values[static_cast<std::size_t>(t * 768)] = static_cast<float>(t);
        made.speechEmb = {6563, 768, std::vector<float>(6563 * 768, 0.0F)};
        for (std::int64_t t = 0; t < 6563; ++t)
            made.speechEmb.values[static_cast<std::size_t>(t * 768 + 1)] = static_cast<float>(t);
        return std::make_shared<const ChatterboxTables::Nano>(std::move(made));
    }();
    const auto folder = tinyChatterboxNanoFolder();
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    ChatterboxNanoModels models;
    models.prefill = loadTinyModel(folder / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc");
    models.decode = loadTinyModel(folder / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc");
    models.flow =
        loadTinyModel(folder / (extended ? "FlowMean-N1000-fp16.mlmodelc" : "FlowMean-N500-fp16.mlmodelc"));
    models.vocoder =
        loadTinyModel(folder / (extended ? "HiFT-T2000-fp16.mlmodelc" : "HiFT-T1000-fp16.mlmodelc"));
    models.capacity = capacity;
    models.tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        folder / "tokenizer/vocab.json", folder / "tokenizer/merges.txt",
        folder / "tokenizer/added_tokens.json");
    models.tables = tables;
    models.voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(folder / "tables/voice-default.safetensors"));
    models.repoDir = folder;
    return models;
}

// A Nano voice: condRows conditioning rows of width 768 marked [4] = 1, promptTokens prompt tokens.
inline corvenna::ChatterboxTables::Voice tinyChatterboxNanoVoice(std::int64_t condRows,
                                                                 std::int64_t promptTokens) {
    auto voice = tinyChatterboxVoice(0, promptTokens);
    voice.condEmb = {condRows, 768, std::vector<float>(static_cast<std::size_t>(condRows * 768), 0.0F)};
    for (std::int64_t r = 0; r < condRows; ++r)
        voice.condEmb.values[static_cast<std::size_t>(r * 768 + 4)] = 1.0F;
    return voice;
}

// The speech tokens the tiny vocoders' samples spell: sample 960j + 959, times 8192, is token j.
inline std::vector<std::int64_t> spelledTokens(const std::vector<float>& samples) {
    std::vector<std::int64_t> tokens;
    for (std::size_t at = 959; at < samples.size(); at += 960)
        tokens.push_back(static_cast<std::int64_t>(std::lround(samples[at] * 8192.0F)));
    return tokens;
}

// `count` letters cycling through "abcdefg": no letter follows itself, so an echo never repeats a token.
inline std::string cyclingLetters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 7);
    return text;
}

} // namespace testing_support
