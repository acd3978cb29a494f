#include "engine/synthesis/chatterbox/chatterbox_alignment_analyzer.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

// The largest of the values, starting from 0.
float largestFromZero(std::span<const float> values) {
    float largest = 0.0F;
    for (const float value : values)
        largest = std::max(largest, value);
    return largest;
}

} // namespace

ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd,
                                                         std::int64_t eosIndex)
    : textStart_(std::max<std::int64_t>(textStart, 0)),
      textLength_(std::max<std::int64_t>(textEnd - std::max<std::int64_t>(textStart, 0), 0)),
      eosIndex_(eosIndex) {}

std::span<const float> ChatterboxAlignmentAnalyzer::storedRow(std::int64_t index) const {
    return std::span<const float>(alignment_)
        .subspan(static_cast<std::size_t>(index * textLength_), static_cast<std::size_t>(textLength_));
}

void ChatterboxAlignmentAnalyzer::appendRow(std::span<const float> row) {
    const auto begin = alignment_.size();
    alignment_.resize(begin + static_cast<std::size_t>(textLength_), 0.0F);
    const std::int64_t visible = std::min(textLength_, currFramePos_ + 1); // later positions are masked
    for (std::int64_t k = 0; k < visible; ++k) {
        const auto at = static_cast<std::size_t>(textStart_ + k);
        if (at < row.size())
            alignment_[begin + static_cast<std::size_t>(k)] = row[at];
    }
    ++rowCount_;
}

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits,
                                       std::span<const std::span<const float>> alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t S = textLength_;
    if (alignRows.empty())
        appendRow({});
    for (const auto& row : alignRows)
        appendRow(row);
    const std::int64_t T = rowCount_;

    const auto last = storedRow(T - 1);
    const std::int64_t cur =
        last.empty() ? 0
                     : static_cast<std::int64_t>(std::max_element(last.begin(), last.end()) - last.begin());
    if (cur - textPosition_ >= -3 && cur - textPosition_ <= 6)
        textPosition_ = cur;

    if (!started_) {
        float a = 0.0F;
        for (std::int64_t r = std::max<std::int64_t>(T - 2, 0); r < T; ++r) {
            const auto row = storedRow(r);
            a = std::max(a, largestFromZero(row.subspan(row.size() - std::min<std::size_t>(row.size(), 2))));
        }
        float b = 0.0F;
        for (std::int64_t r = 0; r < T; ++r) {
            const auto row = storedRow(r);
            b = std::max(b, largestFromZero(row.first(std::min<std::size_t>(row.size(), 4))));
        }
        started_ = a <= 0.1F && b >= 0.5F;
    }

    complete_ = complete_ || textPosition_ >= S - 3;
    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete_) {
        if (!completedAt_)
            completedAt_ = T;
        std::array<float, 3> tail{};
        float repetition = 0.0F;
        for (std::int64_t r = *completedAt_; r < T; ++r) {
            const auto row = storedRow(r);
            for (std::int64_t j = 0; j < 3; ++j) {
                const std::int64_t at = S - 3 + j;
                if (at >= 0)
                    tail[static_cast<std::size_t>(j)] += row[static_cast<std::size_t>(at)];
            }
            if (S > 5)
                repetition += largestFromZero(row.first(static_cast<std::size_t>(S - 5)));
        }
        longTail = *std::max_element(tail.begin(), tail.end()) >= 5.0F;
        alignmentRepetition = repetition > 5.0F;
    }

    if (nextToken) {
        generatedTokens_.push_back(*nextToken);
        while (generatedTokens_.size() > 8)
            generatedTokens_.pop_front();
    }
    const std::size_t fed = generatedTokens_.size();
    const bool tokenRepetition = fed >= 3 && generatedTokens_[fed - 1] == generatedTokens_[fed - 2];

    const bool eosInside = eosIndex_ >= 0 && eosIndex_ < static_cast<std::int64_t>(logits.size());
    if (S > 5 && cur < S - 3 && eosInside)
        logits[static_cast<std::size_t>(eosIndex_)] = suppressedLogit;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), suppressedLogit);
        if (eosInside)
            logits[static_cast<std::size_t>(eosIndex_)] = forcedLogit;
    }
    ++currFramePos_;
}

} // namespace corvenna
