#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvenna {

// The tuning constants of custom-vocabulary boosting, the five defaults that environment variables may
// override, and the thresholds chosen by vocabulary size.
struct ContextBiasingConstants {
    static constexpr std::int64_t wildcardTokenId = -1;
    static constexpr std::int64_t defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr std::int64_t largeVocabThreshold = 10;
    static constexpr std::int64_t extraLargeVocabThreshold = 100;
    static constexpr std::int64_t baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr std::int64_t defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr std::int64_t shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr std::int64_t bkTreeMaxDistance = 3;

    // Read from the environment afresh on every call; an unset, empty or unreadable variable gives the
    // default in brackets.
    static std::int64_t defaultShortTermCbwTaperPivot();       // BRISTAL_CBW_TAPER_PIVOT [1]
    static float defaultShortTermCbwTaperExponent();           // BRISTAL_CBW_TAPER_EXP [2.0]
    static float defaultSpotterRescueMinSimilarity();          // BRISTAL_SPOTTER_MIN_SIM [0.0]
    static float defaultSpotterRescueMultiWordMinSimilarity(); // BRISTAL_SPOTTER_MIN_SIM_MULTI [0.0]
    static bool defaultSpotterRescueEnabled();                 // BRISTAL_SPOTTER_RESCUE [true]

    // The readers of those variables: a whole signed decimal integer; a whole C-locale float (a value that is
    // not finite counts as unreadable, since every use multiplies or compares with it); a Boolean word
    // ("1", "true", "yes", "on" / "0", "false", "no", "off", any letter case).
    static std::optional<std::int64_t> environmentInteger(const char* name);
    static std::optional<float> environmentFloat(const char* name);
    static std::optional<bool> environmentBool(const char* name);

    struct VocabSizeConfig {
        float minSimilarity = 0.5f;
        float cbw = 4.5f;

        friend bool operator==(const VocabSizeConfig&, const VocabSizeConfig&) = default;
    };
    // minSimilarity 0.5 up to 10 terms, 0.55 up to 100, 0.6 beyond; cbw 4.5 always.
    static VocabSizeConfig rescorerConfig(std::int64_t vocabSize);
};

} // namespace corvenna
