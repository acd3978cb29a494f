#pragma once

// Test support: a PocketTTS language pack on disk made of the tiny marking models of
// testing/onnx_models/pocket_tts.py and small constants. Text rows carry channel 0 = 1 and channel 1 = the
// token id, voice rows channel 2 = 1, the begin-of-voice row channel 3 = 1; the tokenizer has one piece per
// character. Header-only, for test executables.

#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "engine/synthesis/pockettts/seeded_rng.h"
#include "testing/protobuf_writer.h"
#include "testing/safetensors_writer.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support::pocket_tts {

inline std::vector<std::pair<std::string, float>> characterPieces() {
    std::vector<std::pair<std::string, float>> pieces = {{"<unk>", 0}, {"\xE2\x96\x81", -1}};
    for (const char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?'"))
        pieces.emplace_back(std::string(1, c), -1);
    return pieces;
}

// A voice of `frames` prompt rows (channel 2 = 1), with `values` prompt values when given (fewer makes a
// short prompt).
inline corvenna::PocketTtsVoiceData promptVoice(int frames, int values = -1) {
    corvenna::PocketTtsVoiceData voice;
    voice.promptLength = frames;
    voice.audioPrompt.assign(static_cast<std::size_t>(values < 0 ? frames * 1024 : values), 0.0f);
    for (std::size_t row = 0; row * 1024 + 2 < voice.audioPrompt.size(); ++row)
        voice.audioPrompt[row * 1024 + 2] = 1;
    return voice;
}

// A voice whose six-layer cache snapshot is empty but stands at `offset`.
inline corvenna::PocketTtsVoiceData snapshotVoice(std::int64_t offset) {
    corvenna::PocketTtsVoiceData voice;
    voice.cacheSnapshot.emplace();
    for (int i = 0; i < 6; ++i)
        voice.cacheSnapshot->layers.push_back({{}, offset});
    return voice;
}

// The first frame whose noise does not continue the noise of `seed` at `temperature`, none when all do. The
// marking models add nothing to latent values 7…31, so a frame's samples 7…31 are its noise: each frame takes
// the next draw, except that a chunk's first frame may follow one draw made for a step its chunk's
// predecessor did not speak (the stateful path draws before it checks the end).
inline std::optional<std::size_t>
frameOffTheNoise(const std::vector<corvenna::PocketTtsSynthesizer::AudioFrame>& frames, std::uint64_t seed,
                 float temperature) {
    corvenna::SeededRNG rng(seed);
    const auto carries = [](const std::array<float, 32>& noise, const std::vector<float>& samples) {
        return samples.size() >= 32 && std::equal(noise.begin() + 7, noise.end(), samples.begin() + 7);
    };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto noise = corvenna::gaussianNoise(rng, temperature);
        if (!carries(noise, frames[f].samples) && f > 0 && frames[f].frameIndex == 0)
            noise = corvenna::gaussianNoise(rng, temperature);
        if (!carries(noise, frames[f].samples))
            return f;
    }
    return std::nullopt;
}

inline std::string floats(const std::vector<float>& values) {
    return floatBytes(values);
}

// A shipped voice: a cache snapshot of `layers` layers holding `positions` voice rows, marked as the models
// mark theirs (channel 7: layer + 1 in the keys, −(layer + 1) in the values).
inline std::string snapshotVoiceFile(int layers, int positions) {
    std::vector<SafetensorsTensor> tensors;
    const auto seqLen = std::max(positions, 1);
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(static_cast<std::size_t>(seqLen) * 2048, 0.0f);
        for (int half = 0; half < 2; ++half) {
            for (int p = 0; p < positions; ++p) {
                const auto row = (static_cast<std::size_t>(half) * seqLen + p) * 1024;
                cache[row + 2] = 1;
                cache[row + 7] = static_cast<float>(half == 0 ? i + 1 : -(i + 1));
            }
        }
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
        tensors.emplace_back(base + "cache", "F32", std::vector<std::int64_t>{2, 1, seqLen, 16, 64},
                             floatBytes(cache));
        tensors.emplace_back(base + "offset", "I64", std::vector<std::int64_t>{1}, int64Bytes(positions));
    }
    return safetensorsFile(tensors);
}

struct PackOptions {
    int layers = 6;             // 6: the English models; 24: the French ones
    int voicePositions = 4;     // of the voice "alba"
    bool bosBeforeVoice = true; // constants_bin/bos_before_voice.bin
    bool int8Variant = true;    // also "flowlm_stepv2.mlmodelc", a copy of the flow LM
};

// The files of "constants_bin", by name.
inline std::vector<std::pair<std::string, std::string>> constantsFiles(const PackOptions& options = {}) {
    std::vector<float> bos(32, 0.0f);
    bos[0] = 0.25f;
    std::vector<float> table;
    for (int r = 0; r < 64; ++r) {
        std::vector<float> row(1024, 0.0f);
        row[0] = 1;
        row[1] = static_cast<float>(r);
        table.insert(table.end(), row.begin(), row.end());
    }
    std::vector<std::pair<std::string, std::string>> files = {
        {"bos_emb.bin", floats(bos)},
        {"text_embed_table.bin", floats(table)},
        {"tokenizer.model", sentencePieceModel(characterPieces())},
        {"alba.safetensors", snapshotVoiceFile(options.layers, options.voicePositions)},
    };
    if (options.bosBeforeVoice) {
        std::vector<float> before(1024, 0.0f);
        before[3] = 1;
        files.emplace_back("bos_before_voice.bin", floats(before));
    }
    return files;
}

// Writes a language pack into `languageRoot`: every model of the tiny English pack ("cond_step",
// "cond_prefill", "flowlm_step", the Neural Engine "cond_prefill_ane" and "flowlm_step_ane",
// "flow_decoder_fused", "mimi_decoder", "pocket_state", "mimi_encoderv3") or, for 24 layers, of the French
// one (IO and stateful models only), the int8 flow LM as a copy, and "constants_bin".
inline void writePack(const std::filesystem::path& languageRoot, const PackOptions& options = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(languageRoot / "constants_bin");
    const auto models = onnxTestModel(options.layers == 24 ? "pockettts/french_24l" : "pockettts/english");
    fs::copy(models, languageRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (options.int8Variant)
        fs::copy(models / "flowlm_step.mlmodelc", languageRoot / "flowlm_stepv2.mlmodelc",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& [name, bytes] : constantsFiles(options))
        writeFile(languageRoot / "constants_bin" / name, bytes);
}

} // namespace testing_support::pocket_tts
