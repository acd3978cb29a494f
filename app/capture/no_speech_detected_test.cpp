#include "app/capture/no_speech_detected.h"

#include <functional>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(NoSpeechDetected, IsRecognisedByItsType) {
    const std::function<void()> recogniser = [] { throw NoSpeechDetected(); };
    EXPECT_THROW(recogniser(), NoSpeechDetected);
    try {
        recogniser();
    } catch (const Error& error) {
        EXPECT_NE(dynamic_cast<const NoSpeechDetected*>(&error), nullptr);
        EXPECT_EQ(dynamic_cast<const AppError*>(&error), nullptr);
    }
}

} // namespace
} // namespace vellorquin
