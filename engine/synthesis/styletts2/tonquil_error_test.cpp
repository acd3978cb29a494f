#include "engine/synthesis/styletts2/tonquil_error.h"

#include <gtest/gtest.h>
#include <string>

namespace corvenna {
namespace {

using Kind = TonquilError::Kind;

TEST(TonquilError, DescribesEveryCase) {
    struct Case {
        TonquilError error;
        Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {TonquilError::downloadFailed("HTTP 500"), Kind::downloadFailed,
         "Tonquil model download failed: HTTP 500"},
        {TonquilError::modelFileNotFound("encoder.mlmodelc"), Kind::modelFileNotFound,
         "Tonquil model file not found: encoder.mlmodelc"},
        {TonquilError::corruptedModel("encoder.mlmodelc", "bad graph"), Kind::corruptedModel,
         "Tonquil model encoder.mlmodelc failed to load: bad graph"},
        {TonquilError::phonemizationFailed("no words"), Kind::phonemizationFailed,
         "Tonquil phonemization failed: no words"},
        {TonquilError::inputProcessingFailed("token count 513 out of range (1...512)"),
         Kind::inputProcessingFailed,
         "Tonquil input processing failed: token count 513 out of range (1...512)"},
        {TonquilError::durationOverflow(2300, 2048), Kind::durationOverflow,
         "Predicted duration 2300 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {TonquilError::predictionFailed("missing output 'audio'"), Kind::predictionFailed,
         "Tonquil CoreML prediction failed: missing output 'audio'"},
        {TonquilError::notInitialized(), Kind::notInitialized,
         "Tonquil backend is not initialized; call initialize() first."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
    }
    EXPECT_EQ(TonquilError::durationOverflow(2049, 2048).frames(), 2049);
    EXPECT_EQ(TonquilError::corruptedModel("synthesizer_f256.mlmodelc", "x").text(),
              "synthesizer_f256.mlmodelc");
}

} // namespace
} // namespace corvenna
