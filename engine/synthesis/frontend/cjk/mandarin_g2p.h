#pragma once

#include "engine/synthesis/frontend/cjk/mandarin_custom_lexicon.h"
#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm.h"
#include "engine/synthesis/frontend/cjk/mandarin_pinyin_dict.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvenna {

class MandarinG2pwModel;

// Mandarin text to the phoneme string of the Mandarin Kokoro voices: numbers spelled in Chinese, punctuation
// mapped, the text segmented into custom-lexicon hits, dictionary phrases and runs that the HMM splits,
// readings from the pinyin tables (the polyphone model correcting ambiguous single characters), erhua and
// tone sandhi over each run of syllables, and every syllable written in bopomofo with its tone digit. What it
// cannot read is copied through. A value: phonemize keeps no state and may run on any number of copies at
// once; only the polyphone model, shared, takes its calls one at a time.
class MandarinG2P {
public:
    // Without an HMM every uncovered character is a word; without a model the first reading is always used.
    MandarinG2P(MandarinPinyinDict dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

    // Throws KokoroAneError::inputProcessingFailed with "(empty input)" when nothing is left after number and
    // punctuation normalisation, with "Mandarin G2P produced no phonemes for input '<text>'" when nothing
    // comes out, and when the text is not valid UTF-8, naming the first bad byte.
    std::string phonemize(std::string_view text) const;

    // Whether the text holds a Han character (the CJK ideograph blocks and 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation to ASCII, corner brackets to curly quotes, each run of white space to one space,
    // trimmed.
    static std::string normalizeText(std::string_view text);

private:
    struct Segment;
    struct PolyphoneTarget;
    struct SegmentResult;

    SegmentResult segment(const std::vector<std::string_view>& characters) const;

    MandarinPinyinDict dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

} // namespace corvenna
