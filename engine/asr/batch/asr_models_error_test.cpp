#include "engine/asr/batch/asr_models_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(AsrModelsError, Descriptions) {
    const auto missing =
        AsrModelsError::modelNotFound("parakeet_vocab.json", "/models/v3/parakeet_vocab.json");
    EXPECT_STREQ(missing.what(),
                 "ASR model 'parakeet_vocab.json' not found at: /models/v3/parakeet_vocab.json");
    EXPECT_EQ(missing.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(missing.detail(), "parakeet_vocab.json");
    EXPECT_EQ(missing.path(), "/models/v3/parakeet_vocab.json");
    EXPECT_STREQ(AsrModelsError::downloadFailed("no network").what(),
                 "Failed to download ASR models: no network");
    EXPECT_STREQ(AsrModelsError::loadingFailed("bad").what(), "Failed to load ASR models: bad");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("odd").what(),
                 "Failed to compile ASR models: odd. Try deleting the models and re-downloading.");
}

} // namespace
} // namespace corvenna
