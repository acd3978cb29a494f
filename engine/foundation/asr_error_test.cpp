#include "engine/foundation/asr_error.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

std::exception_ptr failure(const char* message) {
    return std::make_exception_ptr(std::runtime_error(message));
}

TEST(ASRError, EveryKindHasItsMessage) {
    struct Case {
        std::function<ASRError()> make;
        ASRError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {[] { return ASRError::processingFailed("VBx frame count exceeds supported range"); },
         ASRError::Kind::processingFailed, "ASR processing failed: VBx frame count exceeds supported range"},
        {[] { return ASRError::unsupportedPlatform("Needs a newer system"); },
         ASRError::Kind::unsupportedPlatform, "Needs a newer system"},
        {[] { return ASRError::unsupportedPlatform(""); }, ASRError::Kind::unsupportedPlatform, ""},
        {[] { return ASRError::streamingConversionFailed(failure("bad header")); },
         ASRError::Kind::streamingConversionFailed, "Streaming audio conversion failed: bad header"},
        {[] { return ASRError::fileAccessFailed("/tmp/a b.wav", failure("No such file")); },
         ASRError::Kind::fileAccessFailed, "Failed to access audio file at /tmp/a b.wav: No such file"},
        {[] { return ASRError::encoderInstantiationFailed("program 3"); },
         ASRError::Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: program 3"},
        {ASRError::notInitialized, ASRError::Kind::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData, ASRError::Kind::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed, ASRError::Kind::modelLoadFailed,
         "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed, ASRError::Kind::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& c : cases) {
        const ASRError error = c.make();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

TEST(ASRError, WrappedErrorsAreKept) {
    const auto underlying = failure("disk gone");
    const auto error = ASRError::fileAccessFailed("/data/x.m4a", underlying);
    EXPECT_EQ(error.underlying(), underlying);
    EXPECT_EQ(error.file(), std::filesystem::path("/data/x.m4a"));
    EXPECT_THROW(std::rethrow_exception(error.underlying()), std::runtime_error);
    EXPECT_EQ(ASRError::processingFailed("x").detail(), "x");
    EXPECT_EQ(ASRError::notInitialized().underlying(), nullptr);
}

} // namespace
} // namespace corvenna
