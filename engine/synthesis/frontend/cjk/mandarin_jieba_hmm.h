#pragma once

#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm_tables.h"

#include <string_view>
#include <vector>

namespace corvenna {

// Splits a run of Chinese characters into words with jieba's hidden Markov model: each character is tagged
// begin, middle, end or single by the Viterbi algorithm, and the tags are read back as words. Immutable.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words of the text, in order, as views into it; they are never empty and together are the text.
    // Never fails.
    std::vector<std::string_view> segment(std::string_view text) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

} // namespace corvenna
