#include "engine/asr/batch/asr_constants.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ASRConstants, EncoderFramesAndMinimumSamples) {
    struct Case {
        std::int64_t samples;
        std::int64_t frames;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{240000, 188}})
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame,
              ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
}

TEST(ASRConstants, PunctuationIdsOfAVocabulary) {
    const TokenVocabulary vocabulary{
        {7, "\u2581."},        {8, "?"},   {9, "\u2581word"}, {10, " !"},     {11, "\u3002"},
        {12, "\u2581\u2581."}, {13, ".."}, {14, ". "},        {15, "\uFF1F"}, {16, "\u2581\uFF01"}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<std::int64_t>{7, 8, 10, 11, 15, 16}));
    EXPECT_EQ(ASRConstants::defaultPunctuationTokenIds(), (std::set<std::int64_t>{7883, 7956, 8020}));
}

} // namespace
} // namespace corvenna
