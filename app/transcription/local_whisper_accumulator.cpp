#include "app/transcription/local_whisper_accumulator.h"

#include "app/capture/no_speech_detected.h"
#include "app/library/provider_error.h"
#include "app/transcription/no_speech_policy.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace vellorquin {

namespace {

// Lower case, without punctuation at either end: "World," and "world" align.
std::string comparable(std::string_view text) {
    return platform::unicode::lowercased(platform::unicode::withoutEdgePunctuation(text));
}

bool usableWord(const LocalWhisperWord& word, double windowLength) {
    return std::isfinite(word.start) && std::isfinite(word.end) && word.start >= 0 && word.start < word.end &&
           word.end <= windowLength + LocalWhisperAccumulator::kWordOverhang &&
           !platform::unicode::trimmed(word.text).empty();
}

} // namespace

void LocalWhisperAccumulator::update(std::span<const LocalWhisperWord> words, double start, double end) {
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || start > end || end < coveredUntil_)
        return;
    if (start > coveredUntil_ + kGapTolerance)
        complete_ = false;

    std::vector<LocalWhisperWord> incoming;
    incoming.reserve(words.size());
    for (const LocalWhisperWord& word : words) {
        if (usableWord(word, end - start)) {
            incoming.push_back({.start = word.start + start,
                                .end = word.end + start,
                                .text = std::string(platform::unicode::trimmed(word.text))});
        }
    }

    // Only a window that moved forward can settle words; one that did not (the recording is still shorter
    // than a window) replaces the provisional words wholesale.
    if (start > windowStart_) {
        std::vector<LocalWhisperWord> settled;
        for (const LocalWhisperWord& word : provisional_) {
            if (word.end <= start + kSettleMargin)
                settled.push_back(word);
        }
        if (!settled.empty()) {
            const std::size_t depth = std::min({settled.size(), incoming.size(), kMaxAlignment});
            // Normalised once: the search compares the same few words many times.
            std::vector<std::string> tail;
            for (std::size_t i = settled.size() - depth; i < settled.size(); ++i)
                tail.push_back(comparable(settled[i].text));
            std::vector<std::string> head;
            for (std::size_t i = 0; i < std::min(incoming.size(), depth + kMaxAlignment); ++i)
                head.push_back(comparable(incoming[i].text));

            std::size_t dropped = 0;
            bool matched = false;
            // Longer runs beat shorter ones; at one length, smaller offsets beat larger ones.
            for (std::size_t k = depth; k >= 1 && !matched; --k) {
                const std::size_t lastOffset = std::min(incoming.size() - k, kMaxAlignment);
                for (std::size_t j = 0; j <= lastOffset && !matched; ++j) {
                    bool equal = true;
                    for (std::size_t i = 0; i < k && equal; ++i)
                        equal = tail[depth - k + i] == head[j + i];
                    if (equal &&
                        std::fabs(settled.back().end - incoming[j + k - 1].end) < kAlignmentTolerance) {
                        matched = true;
                        dropped = j + k;
                    }
                }
            }
            committed_.insert(committed_.end(), settled.begin(), settled.end());
            if (matched) {
                // The committed versions of the aligned words stand; the new window's copies go.
                incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(dropped));
            } else {
                complete_ = false;
                const double committedUntil = committed_.back().end;
                std::erase_if(incoming, [&](const LocalWhisperWord& w) { return w.end <= committedUntil; });
            }
        }
    }

    provisional_ = std::move(incoming);
    windowStart_ = start;
    coveredUntil_ = end;

    std::size_t bytes = 0;
    for (const LocalWhisperWord& word : committed_)
        bytes += word.text.size();
    std::size_t drop = 0;
    while (committed_.size() - drop > kMaxCommittedWords || bytes > kMaxCommittedBytes) {
        bytes -= committed_[drop].text.size();
        ++drop;
    }
    if (drop > 0) {
        committed_.erase(committed_.begin(), committed_.begin() + static_cast<std::ptrdiff_t>(drop));
        truncated_ = true;
    }
}

std::string LocalWhisperAccumulator::text() const {
    std::string out;
    for (const auto* list : {&committed_, &provisional_}) {
        for (const LocalWhisperWord& word : *list) {
            if (!out.empty())
                out += ' ';
            out += word.text;
        }
    }
    return std::string(platform::unicode::trimmed(out));
}

std::string LocalWhisperAccumulator::finalText(double end) const {
    // Written so that a difference that is not a number fails too.
    const bool reachesEnd = std::fabs(coveredUntil_ - end) <= kEndTolerance;
    if (!complete_ || truncated_ || !reachesEnd)
        throw ProviderError(std::string(kIncompleteCoverage));
    std::string transcript = text();
    if (NoSpeechPolicy::isEmptyTranscript(transcript))
        throw NoSpeechDetected();
    return transcript;
}

} // namespace vellorquin
