#pragma once

#include "engine/synthesis/chatterbox/chatterbox_table.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvenna {

// The embedding tables and voices kept beside the Chatterbox models, in "tables/tables.safetensors" and
// "tables/voice-default.safetensors" of a model folder. Loaders and checks throw ChatterboxError (and pass on
// the errors of SafetensorsFile unchanged).
struct ChatterboxTables {
    using Table = ChatterboxTable;

    // The multilingual tables.
    Table textEmb;   // "text_emb": row i for text token i
    Table speechEmb; // "speech_emb"
    Table textPos;   // "text_pos_emb"
    Table speechPos; // "speech_pos_emb"

    // The Nano tables: no position tables.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    // A voice, for both models.
    struct Voice {
        Table condEmb;                          // "t3_cond_emb": conditioning rows of the model's width
        std::vector<std::int32_t> promptTokens; // "prompt_token", flattened
        Table promptFeat;                       // "prompt_feat": 80 values a frame, two frames a prompt token
        std::vector<float> embedding;           // "embedding": 192 values
    };

    static ChatterboxTables load(const std::filesystem::path& tablesFile);
    static Nano loadNano(const std::filesystem::path& tablesFile);
    static Voice loadVoice(const std::filesystem::path& voiceFile);

    // The multilingual dimension checks: "tables dimensions mismatch", then "voice dimensions mismatch".
    static void validate(const ChatterboxTables& tables, const Voice& voice);
    // The same checks with the Nano widths and row counts.
    static void validateNano(const Nano& tables, const Voice& voice);
};

} // namespace corvenna
