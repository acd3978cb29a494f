#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvenna {

// Finds spans of the stream that carried speech-level energy, in 80-ms windows (1280 samples at 16 kHz). A
// speech window opens a span (with up to three quiet windows before it as pre-roll); two quiet windows in a
// row close it. A closed span with at least two speech windows whose audio stayed within 15 s is a candidate
// for a second decoding. Frames count 80-ms windows from the start of the stream.
class BlankSpanTracker {
public:
    static constexpr std::int64_t windowSamples = 1280;
    static constexpr std::size_t preRollCap = 3840;
    static constexpr std::size_t spanAudioCap = 240000;

    struct Span {
        std::vector<float> audio; // pre-roll, then every window from the opening one on
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t preRollFrames = 0;
    };

    // CORVENNA_RESCUE_RMS_THRESHOLD: any float in the C locale's form (whole text, no leading white space),
    // else 0.0025. CORVENNA_DISABLE_BLANK_RESCUE: unset or "0", "false", "no" in any case keep the rescue on.
    static float parseRescueRmsThreshold(std::optional<std::string_view> value);
    static bool parseBlankRescueEnabled(std::optional<std::string_view> value);
    // Text with at least one letter, mark or number.
    static bool containsLexicalContent(std::string_view text);

    explicit BlankSpanTracker(float rmsThreshold) : threshold_(rmsThreshold) {}

    // The whole windows of a chunk whose first window is frame `chunkStartFrame`; returns the candidates that
    // closed, in order.
    std::vector<Span> update(std::span<const float> chunk, std::int64_t chunkStartFrame);
    // Closes an open span (at the end of the stream); the candidate, if it is one.
    std::optional<Span> closeOpenSpan();
    bool spanOpen() const { return open_; }
    void reset();

private:
    std::optional<Span> close();

    float threshold_;
    bool open_ = false;
    bool overflowed_ = false;
    std::int64_t startFrame_ = 0;
    std::int64_t lastSpeechFrame_ = 0;
    std::int64_t speechWindows_ = 0;
    std::int64_t preRollFrames_ = 0;
    std::int64_t silentRun_ = 0;
    std::vector<float> audio_;
    std::vector<float> preRollTail_;
};

} // namespace corvenna
