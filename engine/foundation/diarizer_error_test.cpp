#include "engine/foundation/diarizer_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DiarizerError, DescribesEachCase) {
    struct Case {
        DiarizerError error;
        DiarizerError::Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {DiarizerError::processingFailed("model output missing"), DiarizerError::Kind::processingFailed,
         "Processing failed: model output missing"},
        {DiarizerError::processingFailed(""), DiarizerError::Kind::processingFailed, "Processing failed: "},
        {DiarizerError::notInitialized(), DiarizerError::Kind::notInitialized,
         "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), DiarizerError::Kind::modelDownloadFailed,
         "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), DiarizerError::Kind::modelCompilationFailed,
         "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), DiarizerError::Kind::embeddingExtractionFailed,
         "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), DiarizerError::Kind::invalidAudioData,
         "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), DiarizerError::Kind::memoryAllocationFailed,
         "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), DiarizerError::Kind::invalidArrayBounds,
         "Array bounds exceeded for zero-copy view."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
    }
    EXPECT_EQ(DiarizerError::processingFailed("x").detail(), "x");
}

} // namespace
} // namespace corvenna
