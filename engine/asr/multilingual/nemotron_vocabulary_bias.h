#pragma once

#include "engine/asr/vocabulary/custom_vocabulary_term.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// Nudges greedy transducer decoding towards custom vocabulary terms: at every step, a vocabulary piece that
// starts a term, or continues one from the text emitted last, may replace the chosen token when its logit
// plus the term's bonus beats the chosen token's logit. Matching ignores case and composed/decomposed
// accents. Belongs to one recogniser and is used under its lock only.
class NemotronVocabularyBias {
public:
    // What the bias reads of a custom vocabulary term.
    struct Term {
        std::string text;
        std::optional<float> weight; // the bonus when from above 0 to 6.0; 4.5 otherwise
        std::optional<std::vector<std::string>> aliases;

        // The text, weight and aliases of a custom vocabulary term (its token ids and similarity are the
        // CTC rescorer's).
        static Term of(const CustomVocabularyTerm& term) { return {term.text, term.weight, term.aliases}; }
    };
    struct Candidate {
        std::int64_t tokenId;
        float boost;
        bool operator==(const Candidate&) const = default;
    };

    static constexpr float weightCap = 6.0f;
    static constexpr float defaultBoost = 4.5f;

    // Null when no term has a usable surface (a bonus above 0 and at least 3 characters besides white
    // space, 2 in kana, CJK ideographs and Hangul). `pieces` is the vocabulary, id to piece.
    static std::unique_ptr<NemotronVocabularyBias>
    make(const std::vector<Term>& terms, const std::unordered_map<std::int64_t, std::string>& pieces,
         float defaultBoost = NemotronVocabularyBias::defaultBoost);
    ~NemotronVocabularyBias();

    // An emitted token: its normalised piece joins the tail of emitted text (ids without one, language tags
    // and other "<...>" tokens among them, change nothing).
    void observe(std::int64_t tokenId);
    // A new utterance: only the pieces that start a term remain candidates.
    void resetMatchState();
    // The pieces that start a term or continue one from the tail, each with the largest bonus it earns; in
    // order of token id. Computed once per change of the tail.
    const std::vector<Candidate>& candidates();

    // The biased choice among `count` logits: `plain` (the plain argmax) competes with its raw logit, each
    // candidate below `count` with its logit plus its bonus; a candidate wins only by beating the best so
    // far. A flip is traced on standard error when CORVENNA_BIAS_LOG is on.
    std::int64_t choose(std::int64_t plain, std::int64_t count,
                        const std::function<double(std::int64_t)>& logitAt, std::int64_t blankIdx);

    // CORVENNA_BIAS_LOG: off when unset, empty, "0" or "false" in any case; on for any other value.
    static bool parseBiasLog(std::optional<std::string_view> value);
    // Read once per process.
    static bool biasLogEnabled();
    // Lower-case, then canonical composition.
    static std::u32string normalised(std::string_view text);
    // The scalars a surface must match: normalised, white space dropped, "▁" before every word unless the
    // surface starts in a compact script.
    static std::u32string pieceForm(std::string_view surface);
    static bool isCompactScript(char32_t scalar);

private:
    struct Entry {
        std::u32string pieceForm;
        float boost;
    };
    struct TrieNode;

    NemotronVocabularyBias();
    void accumulate(const Entry& entry, std::size_t offset,
                    std::unordered_map<std::int64_t, float>& into) const;
    void traceFlip(std::int64_t plain, std::int64_t picked, double plainLogit, double pickedLogit,
                   std::int64_t blankIdx) const;

    std::vector<Entry> entries_;
    std::unique_ptr<TrieNode> trieRoot_;
    std::unordered_map<std::int64_t, float> freshStartCandidates_;
    std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::unordered_map<std::int64_t, std::string> rawPieces_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

} // namespace corvenna
