#include "engine/voice/fsmn_vad_decision.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvenna {
namespace {

constexpr float kSpeechFrameThreshold = 0.2f;
constexpr int kWindow = 20;
constexpr int kSwitchCount = 15;
constexpr std::int64_t kLookBack = 35;
constexpr int kHangoverRun = 79; // non-speech frames before the one that closes
constexpr std::int64_t kEndBack = 70;
constexpr std::int64_t kMaxFrames = 6000;
constexpr std::int64_t kFrameMs = 10;

} // namespace

std::vector<FsmnVadSegment> decideFsmnVadSegments(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    std::array<int, kWindow> flags{};
    std::size_t position = 0;
    int windowCount = 0;
    bool speechState = false;
    bool open = false;
    std::int64_t start = 0;
    int silentRun = 0;

    const auto n = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const int flag = silence[static_cast<std::size_t>(i)] <= kSpeechFrameThreshold ? 1 : 0;
        windowCount += flag - flags[position];
        flags[position] = flag;
        position = (position + 1) % kWindow;

        bool onset = false;
        if (!speechState && windowCount >= kSwitchCount) {
            speechState = true;
            onset = true;
        } else if (speechState && windowCount <= kSwitchCount) {
            speechState = false;
        }

        if (!open) {
            if (!onset)
                continue;
            open = true;
            start = std::max<std::int64_t>(i - kLookBack, 0);
            silentRun = 0;
        } else if (speechState) {
            silentRun = 0;
        } else if (silentRun == kHangoverRun) {
            segments.push_back({start * kFrameMs, (i - kEndBack) * kFrameMs});
            open = false;
            continue;
        } else {
            ++silentRun;
        }

        if (i - start >= kMaxFrames) {
            segments.push_back({start * kFrameMs, i * kFrameMs});
            open = false;
            speechState = false;
        }
    }
    if (open)
        segments.push_back({start * kFrameMs, n * kFrameMs});
    return segments;
}

} // namespace corvenna
