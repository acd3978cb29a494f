#include "engine/asr/batch/encoder_frame_view.h"
#include "engine/foundation/ane_memory_utils.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using testing_support::failureMessage;

// Element [0, a, b] = a * 1000 + b, so that every copied value says where it came from.
MultiArrayPtr numbered(const platform::neural::Shape& shape) {
    auto array = MultiArray::make(shape, ElementType::Float32);
    for (std::int64_t a = 0; a < shape[1]; ++a) {
        for (std::int64_t b = 0; b < shape[2]; ++b)
            array->setValueAt({0, a, b}, static_cast<double>(a * 1000 + b));
    }
    return array;
}

TEST(EncoderFrameView, HiddenFirstLayoutCopiesAlongTheHiddenAxis) {
    const EncoderFrameView view(numbered({1, 1024, 188}), 100, 1024);
    EXPECT_EQ(view.timeAxis(), 2);
    EXPECT_EQ(view.hiddenAxis(), 1);
    EXPECT_EQ(view.count(), 100);
    std::vector<float> frame(1024);
    view.copyFrame(7, frame.data(), 1);
    EXPECT_EQ(frame[0], 7);
    EXPECT_EQ(frame[1023], 1023007);
    EXPECT_EQ(failureMessage([&] { view.copyFrame(100, frame.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: 100");
    EXPECT_EQ(failureMessage([&] { view.copyFrame(-1, frame.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: -1");
}

TEST(EncoderFrameView, TimeFirstLayoutCopiesContiguouslyIntoAPaddedDestination) {
    const EncoderFrameView view(numbered({1, 188, 1024}), 188, 1024);
    EXPECT_EQ(view.timeAxis(), 1);
    EXPECT_EQ(view.hiddenStride(), 1);
    const auto step = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, ElementType::Float32, true);
    ASSERT_EQ(step->strides()[1], 16);
    view.copyFrame(5, step->data<float>(), step->strides()[1]);
    EXPECT_EQ(step->valueAt({0, 0, 0}), 5000);
    EXPECT_EQ(step->valueAt({0, 1023, 0}), 5000 + 1023);
    std::vector<float> dense(1024);
    view.copyFrame(187, dense.data(), 1);
    EXPECT_EQ(dense[3], 187003);
}

TEST(EncoderFrameView, SquareOutputTakesAxisOneAsHidden) {
    const EncoderFrameView view(numbered({1, 1024, 1024}), 1024, 1024);
    EXPECT_EQ(view.hiddenAxis(), 1);
}

TEST(EncoderFrameView, RefusesOutputsThatDoNotFit) {
    struct Case {
        MultiArrayPtr array;
        std::int64_t validLength;
        std::string message;
    };
    const Case cases[] = {
        {numbered({1, 512, 188}), 188, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {numbered({2, 1024, 188}), 188, "Unsupported batch dimension: 2"},
        {MultiArray::make({1024, 188}, ElementType::Float32), 188,
         "Invalid encoder output shape: [1024, 188]"},
        {numbered({1, 1024, 188}), 0, "Encoder output has no frames"},
        {numbered({1, 1024, 0}), 10, "Encoder output has no frames"},
        {MultiArray::make({1, 1024, 4}, ElementType::Float16), 4, "Unsupported encoder output type: Float16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureMessage([&] { EncoderFrameView(c.array, c.validLength, 1024); }),
                  "ASR processing failed: " + c.message);
    }
}

TEST(EncoderFrameView, RefusesStridesBeyondThirtyTwoBits) {
    const EncoderFrameView view(numbered({1, 1024, 8}), 8, 1024);
    std::vector<float> frame(1024);
    EXPECT_EQ(failureMessage([&] { view.copyFrame(0, frame.data(), std::int64_t{1} << 33); }),
              "ASR processing failed: Destination stride exceeds supported range");
}

} // namespace
} // namespace corvenna
