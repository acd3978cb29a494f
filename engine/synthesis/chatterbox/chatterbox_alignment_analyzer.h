#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// Watches where the token model's attention falls on the text while speech tokens are sampled, and edits the
// logits before each draw: keeps the stop token back while the attention is well before the end of the text,
// and forces it once the speech has reached the end and then lingers on its last positions, wanders back
// into earlier text, or repeats the same token. One analyzer serves one synthesis.
class ChatterboxAlignmentAnalyzer {
public:
    // Text positions [textStart, textEnd) of an attention row; eosIndex is the stop token's logit.
    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex);

    // One sampling step: records the attention rows (indexed by key position), then suppresses or forces the
    // stop token in the logits. A row shorter than the text reads as zeros where it has no values; no rows
    // count as one row of zeros; a stop index outside the logits is never written.
    void step(std::span<float> logits, std::span<const std::span<const float>> alignRows,
              std::optional<std::int64_t> nextToken);

    std::int64_t textLength() const { return textLength_; }
    std::int64_t textPosition() const { return textPosition_; }
    std::int64_t currFramePos() const { return currFramePos_; }
    bool started() const { return started_; }
    bool complete() const { return complete_; }
    std::optional<std::int64_t> completedAt() const { return completedAt_; }
    std::int64_t rowCount() const { return rowCount_; }
    const std::deque<std::int64_t>& generatedTokens() const { return generatedTokens_; }

    static constexpr float suppressedLogit = -32768.0F;
    static constexpr float forcedLogit = 32768.0F;

private:
    std::span<const float> storedRow(std::int64_t index) const;
    void appendRow(std::span<const float> row);

    std::int64_t textStart_;
    std::int64_t textLength_; // S
    std::int64_t eosIndex_;
    std::vector<float> alignment_; // every cut row, S values each, oldest first
    std::int64_t rowCount_ = 0;
    std::int64_t currFramePos_ = 0;
    std::int64_t textPosition_ = 0;
    bool started_ = false;
    bool complete_ = false;
    std::optional<std::int64_t> completedAt_;
    std::deque<std::int64_t> generatedTokens_; // the last 8 tokens fed
};

} // namespace corvenna
