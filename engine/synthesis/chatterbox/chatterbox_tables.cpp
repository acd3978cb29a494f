#include "engine/synthesis/chatterbox/chatterbox_tables.h"

#include "engine/synthesis/chatterbox/chatterbox_constants.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_constants.h"
#include "engine/synthesis/chatterbox/safetensors_file.h"

#include <initializer_list>

namespace corvenna {
namespace {

struct Requirement {
    const ChatterboxTable* table;
    std::int64_t minimumRows;
};

// Widths first, then row counts, as the loaders check them.
bool tablesFit(std::initializer_list<Requirement> requirements, std::int64_t width) {
    for (const auto& requirement : requirements) {
        if (requirement.table->cols != width)
            return false;
    }
    for (const auto& requirement : requirements) {
        if (requirement.table->rows < requirement.minimumRows)
            return false;
    }
    return true;
}

void checkVoice(const ChatterboxTables::Voice& voice, std::int64_t width) {
    constexpr std::int64_t featureWidth = 80;
    constexpr std::int64_t maximumFeatureRows = 1000;
    constexpr std::size_t embeddingValues = 192;
    if (voice.condEmb.cols != width || voice.promptFeat.cols != featureWidth ||
        voice.promptFeat.rows > maximumFeatureRows ||
        voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) ||
        voice.embedding.size() != embeddingValues)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

} // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesFile) {
    const SafetensorsFile file(tablesFile);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const std::filesystem::path& tablesFile) {
    const SafetensorsFile file(tablesFile);
    Nano tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceFile) {
    const SafetensorsFile file(voiceFile);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    namespace C = ChatterboxConstants;
    if (!tablesFit({{&tables.textEmb, C::textVocabSize},
                    {&tables.speechEmb, C::outputVocabSize},
                    {&tables.textPos, C::prefillLength},
                    {&tables.speechPos, C::maxContext}},
                   C::hiddenSize))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    checkVoice(voice, C::hiddenSize);
}

void ChatterboxTables::validateNano(const Nano& tables, const Voice& voice) {
    namespace N = ChatterboxNanoConstants;
    if (!tablesFit({{&tables.textEmb, N::textVocabSize}, {&tables.speechEmb, N::outputVocabSize}},
                   N::hiddenSize))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    checkVoice(voice, N::hiddenSize);
}

} // namespace corvenna
