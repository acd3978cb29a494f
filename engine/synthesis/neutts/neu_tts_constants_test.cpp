#include "engine/synthesis/neutts/neu_tts_constants.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(NeuTtsConstants, SpeakersStartWithTheDefaultAndAreLowerCaseWords) {
    EXPECT_EQ(NeuTtsConstants::speakers.front(), NeuTtsConstants::defaultSpeaker);
    for (const std::string_view speaker : NeuTtsConstants::speakers) {
        EXPECT_FALSE(speaker.empty());
        EXPECT_TRUE(std::all_of(speaker.begin(), speaker.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            << speaker;
    }
}

TEST(NeuTtsConstants, EmotionsHoldTheDefaultInTheirOrder) {
    EXPECT_EQ(NeuTtsConstants::emotions[4], NeuTtsConstants::defaultEmotion);
    EXPECT_TRUE(std::is_sorted(NeuTtsConstants::emotions.begin(), NeuTtsConstants::emotions.end()));
}

TEST(NeuTtsConstants, LayerBlockIsHeadsTimesContextTimesHeadWidth) {
    EXPECT_EQ(NeuTtsConstants::layerBlockSize, 1048576);
    EXPECT_EQ(NeuTtsConstants::sampleRate / NeuTtsConstants::hopLength, 50);
}

} // namespace
} // namespace corvenna
