#include "engine/voice/kestrova_forms_error.h"
#include "engine/voice/kestrova_forms_output.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

std::vector<float> slots(std::vector<float> values) {
    values.resize(32, 0.0f);
    return values;
}

TEST(KestrovaFormsOutput, TheSoftmaxOfTheLiveLogitsDecides) {
    // The model's own probabilities decide nothing.
    const KestrovaFormsOutput output(slots({2, 1, 0}), slots({0.1f, 0.1f, 0.8f}), 3);
    EXPECT_EQ(output.selectedIndex, 0);
    EXPECT_EQ(output.logits, (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(output.probabilities, (std::vector<float>{0.66524094f, 0.24472848f, 0.09003057f}));
    EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.1f, 0.1f, 0.8f}));

    const KestrovaFormsOutput equal(slots({3, 3, 3, 3}), slots({}), 4);
    EXPECT_EQ(equal.selectedIndex, 0);
    EXPECT_EQ(equal.probabilities, std::vector<float>(4, 0.25f));

    const KestrovaFormsOutput last(slots({-50, 80, 80.5f}), slots({}), 3);
    EXPECT_EQ(last.selectedIndex, 2);
    // Unused slots with large logits do not count.
    auto wild = slots({1, 2});
    wild[10] = 1e30f;
    EXPECT_EQ(KestrovaFormsOutput(wild, slots({}), 2).selectedIndex, 1);
}

TEST(KestrovaFormsOutput, ChecksInOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> logits;
        std::vector<float> probabilities;
        std::int64_t options;
        std::string message; // empty: accepted
    };
    auto padded = slots({0.5f, 0.5f, 0});
    padded[5] = 0.3f;
    auto negativeZero = slots({0.5f, 0.5f, 0});
    negativeZero[5] = -0.0f;
    auto nanUnused = slots({1, 2, 3});
    nanUnused[20] = nan;
    const Case cases[] = {
        {"31 logits", std::vector<float>(31, 0), slots({}), 2, "Unexpected output size"},
        {"33 probabilities", slots({}), std::vector<float>(33, 0), 2, "Unexpected output size"},
        {"one option", slots({}), slots({}), 1, "Unexpected output size"},
        {"33 options", slots({}), slots({}), 33, "Unexpected output size"},
        {"a NaN logit in an unused slot", nanUnused, slots({}), 3, "Model outputs contain a nonfinite value"},
        {"an infinite probability", slots({}), slots({inf}), 2, "Model outputs contain a nonfinite value"},
        {"a negative probability", slots({}), slots({-0.1f}), 2,
         "Probabilities must be between zero and one"},
        {"a probability above one", slots({}), slots({0, 0, 0, 1.5f}), 2,
         "Probabilities must be between zero and one"},
        {"probability mass in slot 5 of 3", slots({}), padded, 3, "Padded options received probability mass"},
        {"negative zero in an unused slot", slots({}), negativeZero, 3, ""},
    };
    for (const auto& c : cases) {
        const auto message = testing_support::failureMessage(
            [&] { KestrovaFormsOutput(c.logits, c.probabilities, c.options); });
        EXPECT_EQ(message, c.message.empty() ? "" : "Invalid KESTROVA-FORMS output: " + c.message) << c.name;
    }
}

} // namespace
} // namespace corvenna
