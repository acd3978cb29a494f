#pragma once

#include <string>

namespace corvenna {

// How many samples and mel frames one model pass tells the models are valid: a set of three flags. The empty
// set ("actual") is the ordinary pass; the others serve the empty-decode recovery.
struct InferenceLengthPolicy {
    static constexpr int encoderFullBit = 1;      // the encoder is told every mel frame is valid
    static constexpr int preprocessorFullBit = 2; // the preprocessor is told the whole buffer is real
    static constexpr int trimmedTailBit = 4; // the real audio's tail is cut (at least 0.2 s, to whole frames)

    int rawValue = 0;

    static constexpr InferenceLengthPolicy actual() { return {0}; }
    static constexpr InferenceLengthPolicy encoderFull() { return {encoderFullBit}; }
    static constexpr InferenceLengthPolicy preprocessorFull() { return {preprocessorFullBit}; }
    static constexpr InferenceLengthPolicy trimmedTail() { return {trimmedTailBit}; }

    constexpr bool contains(InferenceLengthPolicy other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    friend constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy a, InferenceLengthPolicy b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr bool operator==(InferenceLengthPolicy, InferenceLengthPolicy) = default;

    // The names of the set flags joined by "+" ("encoderFull+trimmedTail"), or "actual".
    std::string description() const {
        std::string text;
        const auto add = [&](int bit, const char* name) {
            if ((rawValue & bit) != 0)
                text += (text.empty() ? "" : "+") + std::string(name);
        };
        add(encoderFullBit, "encoderFull");
        add(preprocessorFullBit, "preprocessorFull");
        add(trimmedTailBit, "trimmedTail");
        return text.empty() ? "actual" : text;
    }
};

} // namespace corvenna
