#pragma once

#include "engine/synthesis/frontend/kokoro_ane_variant.h"
#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace corvenna {

// The model generation a Kokoro engine runs: the seven-stage chain, or the bucketed newer set.
enum class KokoroAneVersion { legacy, v3 };

inline constexpr std::array<KokoroAneVersion, 2> allKokoroAneVersions{KokoroAneVersion::legacy,
                                                                      KokoroAneVersion::v3};

// The fixed numbers, voices and asset names of the Kokoro engine.
namespace KokoroAneConstants {

inline constexpr int sampleRate = 24000;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int maxInputTokens = 512;   // boundary tokens included
inline constexpr int maxPhonemeLength = 510; // Unicode scalars per model call
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0F;

inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";

// The voices each variant offers, ordered by identifier.
std::span<const std::string_view> englishVoices();
std::span<const std::string_view> mandarinVoices();
std::span<const std::string_view> japaneseVoices();
std::span<const std::string_view> spanishVoices();
std::span<const std::string_view> frenchVoices();

// Front-end assets of the Mandarin and Japanese repositories.
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles{
    japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
    japaneseConnectionMatrixFile, japaneseWordListFile};
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

// The repository the Mandarin and Japanese assets come from, and their folders in it (the Mandarin and
// Japanese repositories' own folders followed by "/assets" or "/g2pw").
std::string_view g2pRemoteRepo();
std::string g2pRemoteSubdir();
std::string g2pwRemoteSubdir();
std::string japaneseG2PRemoteSubdir();

} // namespace KokoroAneConstants

// The voice catalogue of a variant, named when a voice is refused.
std::span<const std::string_view> knownVoices(KokoroAneVariant variant);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::KokoroAneVersion> {
    static constexpr std::array<std::pair<corvenna::KokoroAneVersion, std::string_view>, 2> names{{
        {corvenna::KokoroAneVersion::legacy, "legacy"},
        {corvenna::KokoroAneVersion::v3, "v3"},
    }};
};
