#pragma once

#include <cstdint>
#include <optional>

namespace corvenna {

// Speech began or ended, reported by the streaming detector.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time; // seconds, when the caller asked for them

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

} // namespace corvenna
