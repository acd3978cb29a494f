#include "engine/synthesis/plinset/plinset_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using E = PlinsetError;

TEST(PlinsetError, MessagesOfEveryCase) {
    struct Case {
        E error;
        E::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {E::downloadFailed("offline"), E::Kind::downloadFailed, "Plinset model download failed: offline"},
        {E::modelFileNotFound("vocab.json: gone"), E::Kind::modelFileNotFound,
         "Plinset model file not found: vocab.json: gone"},
        {E::corruptedModel("PlinsetText.mlmodelc", "bad"), E::Kind::corruptedModel,
         "Plinset model PlinsetText.mlmodelc failed to load: bad"},
        {E::unsupportedComputeUnits("cpuAndGPU"), E::Kind::unsupportedComputeUnits,
         "Plinset does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
         ".cpuAndNeuralEngine."},
        {E::inputProcessingFailed("no speakable phonemes in input"), E::Kind::inputProcessingFailed,
         "Plinset input processing failed: no speakable phonemes in input"},
        {E::durationOverflow(4100, 4000), E::Kind::durationOverflow,
         "Predicted duration 4100 frames exceeds the model limit (4000); shorten the input."},
        {E::predictionFailed("x"), E::Kind::predictionFailed, "Plinset CoreML prediction failed: x"},
        {E::notInitialized(), E::Kind::notInitialized,
         "Plinset backend is not initialized; call initialize() first."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
    }
}

} // namespace
} // namespace corvenna
