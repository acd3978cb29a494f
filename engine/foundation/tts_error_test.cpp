#include "engine/foundation/tts_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TTSError, Descriptions) {
    struct Case {
        TTSError error;
        TTSError::Kind kind;
        std::string_view description;
    };
    const Case cases[] = {
        {TTSError::downloadFailed("HTTP 500"), TTSError::Kind::downloadFailed, "Download failed: HTTP 500"},
        {TTSError::corruptedModel("encoder"), TTSError::Kind::corruptedModel, "Model encoder is corrupted"},
        {TTSError::modelNotFound("vocoder"), TTSError::Kind::modelNotFound, "Model vocoder not found"},
        {TTSError::processingFailed("empty text"), TTSError::Kind::processingFailed,
         "Processing failed: empty text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
    }
    EXPECT_EQ(TTSError::corruptedModel("encoder").detail(), "encoder");
}

TEST(TTSError, IsAnEngineError) {
    try {
        throw TTSError::modelNotFound("kokoro");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Model kokoro not found");
    }
}

} // namespace
} // namespace corvenna
