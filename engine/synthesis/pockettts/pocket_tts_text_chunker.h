#pragma once

#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "engine/synthesis/pockettts/sentence_piece_tokenizer.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text front end of PocketTTS: chunks that fit both a token budget and the 512-position cache, and the
// normalisation each chunk gets just before it is tokenised.
namespace corvenna::PocketTtsSynthesizer {

struct TextChunk {
    std::string text;           // cleaned, not yet normalised
    bool isMidSentence = false; // a later piece of a sentence that was cut
    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Trimmed, curly quotes made straight (and, in French, guillemets and no-break spaces), white-space runs
// made one space.
std::string cleanedText(std::string_view text, PocketTtsLanguage language);

// The text to tokenise and the frames generated after end of speech.
std::pair<std::string, int> normalizeText(std::string_view text, bool isMidSentence,
                                          PocketTtsLanguage language);

// Half a second a word plus two seconds, in frames of 80 ms; at least 1.
int estimateRequiredCacheFrames(std::string_view text);

// Cache positions the voice's conditioning uses.
int voiceCachePosition(const PocketTtsVoiceData& voice);

// The token budget per chunk that still fits the cache; throws PocketTTSError (processingFailed).
int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);

struct ChunkBudget {
    const SentencePieceTokenizer& tokenizer;
    int maxTokens;
    std::optional<int> voiceCachePosition;
    PocketTtsLanguage language;
};
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const ChunkBudget& budget);
std::vector<std::string> splitAtWordBoundaries(std::string_view clause, const ChunkBudget& budget);

// Never empty: an empty text gives one empty chunk.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition,
                                             PocketTtsLanguage language);

} // namespace corvenna::PocketTtsSynthesizer
