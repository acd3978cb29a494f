#pragma once

#include "app/transcription/local_whisper_reply.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// Merges the overlapping windows of live local recognition into one transcript. Each window is about the
// last 12 s of the growing recording; words that later windows can no longer reach are committed for good,
// the rest of the newest window stays provisional. It also records whether the windows covered the
// recording without gaps or failed alignments, which is when the live text may stand in for a full
// transcription of the saved file. A plain value: no I/O.
class LocalWhisperAccumulator {
public:
    static constexpr std::size_t kMaxCommittedWords = 3'000;
    static constexpr std::size_t kMaxCommittedBytes = 40'000; // UTF-8 bytes over all committed texts
    static constexpr std::size_t kMaxAlignment = 12;          // words compared, and offsets tried
    static constexpr double kGapTolerance = 0.25;             // seconds between windows
    static constexpr double kSettleMargin = 2.0;       // a provisional word settles this far into a window
    static constexpr double kAlignmentTolerance = 2.0; // seconds between the ends of aligned words
    static constexpr double kWordOverhang = 0.5;       // a word may end this far past its window
    static constexpr double kEndTolerance = 0.15;      // last window end against the recording's end

    static constexpr std::string_view kIncompleteCoverage =
        "Live recognition did not cover all audio; completing the saved recording locally.";

    // Merges one reply: `words` have times relative to the window, which spans [start, end] seconds of the
    // recording. A window that is not finite, starts below 0 or after its end, or ends before the last one
    // is ignored; so is every word that is not usable.
    void update(std::span<const LocalWhisperWord> words, double start, double end);

    // Committed then provisional words, joined with single spaces and trimmed.
    std::string text() const;

    // The transcript, when it covers the recording up to `end` seconds: throws ProviderError
    // kIncompleteCoverage after a gap, a failed alignment, words dropped by the size limit, or a last
    // window that does not end within kEndTolerance of `end`; NoSpeechDetected when it holds no speech.
    std::string finalText(double end) const;

    // Words in absolute seconds from the start of the recording, with trimmed, non-empty texts.
    const std::vector<LocalWhisperWord>& committed() const { return committed_; }
    const std::vector<LocalWhisperWord>& provisional() const { return provisional_; }
    double coveredUntil() const { return coveredUntil_; }
    double windowStart() const { return windowStart_; }
    bool complete() const { return complete_; }
    bool truncated() const { return truncated_; }

private:
    std::vector<LocalWhisperWord> committed_;
    std::vector<LocalWhisperWord> provisional_;
    double coveredUntil_ = 0;
    bool complete_ = true;
    bool truncated_ = false;
    double windowStart_ = 0;
};

} // namespace vellorquin
