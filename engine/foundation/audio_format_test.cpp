#include "engine/foundation/audio_format.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(AudioFormat, RatesArePrintedAsDoubles) {
    struct Case {
        double hertz;
        std::string text;
    };
    for (const Case& c :
         std::vector<Case>{{16000, "16000.0"}, {22050.5, "22050.5"}, {0, "0.0"}, {1e-5, "1e-05"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeRate(c.hertz), c.text);
    }
}

} // namespace
} // namespace corvenna
