#pragma once

#include "engine/asr/multilingual/multilingual_chunk_loop.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One multilingual streaming model variant: audio and mel front end, chunk and cache geometry of the
// cache-aware encoder, vocabulary and blank, widths, the language-prompt table and the language-tag tokens.
// The defaults describe the 1120-ms variant.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112; // 10-ms mel frames per chunk
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;   // mel frames of the previous chunk in front of each chunk
    std::int64_t totalMelFrames = 121; // mel frames of one encoder input
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t, std::less<>> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    static NemotronMultilingualStreamingConfig defaults() { return {}; }

    // 16-kHz samples of one chunk.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads a "metadata.json". No key is required: a missing key, or a value of the wrong type (for arrays
    // and the prompt table: any element of the wrong type), leaves the default; "chunk_ms" defaults to
    // chunk_mel_frames × 10, "total_mel_frames" to chunk_mel_frames + 9 and "blank_idx" to vocab_size. Read
    // and parse errors pass through (platform::SystemError, platform::JsonDecodeError); a top level other
    // than an object throws ASRError processingFailed "Invalid multilingual metadata.json format".
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& file);

    // The prompt id of a language code: the code as it is, with "_" made "-", then "lang-REGION" cased so,
    // then the language part lower-cased; the default prompt when none of them is in the table (or for no
    // code, or the empty code).
    std::int64_t promptId(std::optional<std::string_view> language) const;

    // The chunk loop's part of the variant. Throws ASRError processingFailed naming the field for a value
    // the loop cannot work with (sizes not above 0, shapes with empty or non-positive dimensions, a blank or
    // default prompt that does not fit a 32-bit integer, ...).
    MultilingualChunkLoopConfig chunkLoopConfig() const;
};

} // namespace corvenna
