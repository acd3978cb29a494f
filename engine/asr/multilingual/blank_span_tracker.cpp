#include "engine/asr/multilingual/blank_span_tracker.h"

#include "engine/asr/multilingual/multilingual_chunk_tensors.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna {

float BlankSpanTracker::parseRescueRmsThreshold(std::optional<std::string_view> value) {
    const auto parsed = value ? MultilingualChunkTensors::parseFloat(*value) : std::nullopt;
    return parsed.value_or(0.0025f);
}

bool BlankSpanTracker::parseBlankRescueEnabled(std::optional<std::string_view> value) {
    if (!value)
        return true;
    const auto lower = platform::unicode::lowercased(*value);
    return lower == "0" || lower == "false" || lower == "no";
}

bool BlankSpanTracker::containsLexicalContent(std::string_view text) {
    for (const char32_t scalar : platform::unicode::scalars(text)) {
        const auto category = platform::unicode::generalCategory(scalar);
        if (!category.empty() && (category[0] == 'L' || category[0] == 'M' || category[0] == 'N'))
            return true;
    }
    return false;
}

std::vector<BlankSpanTracker::Span> BlankSpanTracker::update(std::span<const float> chunk,
                                                             std::int64_t chunkStartFrame) {
    std::vector<Span> closed;
    const auto windows = static_cast<std::int64_t>(chunk.size()) / windowSamples;
    for (std::int64_t w = 0; w < windows; ++w) {
        const auto window = chunk.subspan(static_cast<std::size_t>(w * windowSamples), windowSamples);
        double sum = 0;
        for (const float sample : window)
            sum += static_cast<double>(sample) * sample;
        // A root mean square that is not a number counts as speech.
        const bool speech = !(std::sqrt(sum / windowSamples) < threshold_);
        const auto frame = chunkStartFrame + w;
        if (open_) {
            if (speech) {
                silentRun_ = 0;
                lastSpeechFrame_ = frame;
                ++speechWindows_;
            } else {
                ++silentRun_;
            }
        } else if (speech) {
            open_ = true;
            startFrame_ = lastSpeechFrame_ = frame;
            speechWindows_ = 1;
            silentRun_ = 0;
            audio_ = preRollTail_;
            preRollFrames_ = static_cast<std::int64_t>(preRollTail_.size()) / windowSamples;
            overflowed_ = false;
        }
        if (open_) {
            if (!overflowed_) {
                audio_.insert(audio_.end(), window.begin(), window.end());
                if (audio_.size() > spanAudioCap) {
                    overflowed_ = true;
                    audio_.clear();
                }
            }
        } else {
            preRollTail_.insert(preRollTail_.end(), window.begin(), window.end());
            if (preRollTail_.size() > preRollCap)
                preRollTail_.erase(preRollTail_.begin(),
                                   preRollTail_.begin() +
                                       static_cast<std::ptrdiff_t>(preRollTail_.size() - preRollCap));
        }
        if (open_ && silentRun_ >= 2) {
            if (auto span = close())
                closed.push_back(std::move(*span));
        }
    }
    return closed;
}

std::optional<BlankSpanTracker::Span> BlankSpanTracker::closeOpenSpan() {
    if (!open_)
        return std::nullopt;
    return close();
}

std::optional<BlankSpanTracker::Span> BlankSpanTracker::close() {
    Span span{std::move(audio_), startFrame_, lastSpeechFrame_, preRollFrames_};
    const bool qualifies = !overflowed_ && speechWindows_ >= 2;
    open_ = false;
    audio_.clear();
    speechWindows_ = 0;
    silentRun_ = 0;
    overflowed_ = false;
    preRollTail_.clear();
    if (!qualifies)
        return std::nullopt;
    return span;
}

void BlankSpanTracker::reset() {
    *this = BlankSpanTracker(threshold_);
}

} // namespace corvenna
