#include "engine/voice/kestrova_forms_error.h"
#include "engine/voice/kestrova_forms_input.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Options = std::vector<std::string>;

std::vector<std::int32_t> padded(std::vector<std::int32_t> values, std::size_t size) {
    values.resize(size, 0);
    return values;
}

TEST(KestrovaFormsInput, EncodesBytesPlusOne) {
    const Options options{"yes", "no"};
    const KestrovaFormsInput input("a", options);
    EXPECT_EQ(input.contextIds, padded({98}, 224));
    EXPECT_EQ(input.optionIds.size(), 3072U);
    EXPECT_EQ(std::vector<std::int32_t>(input.optionIds.begin(), input.optionIds.begin() + 96),
              padded({122, 102, 116}, 96));
    EXPECT_EQ(std::vector<std::int32_t>(input.optionIds.begin() + 96, input.optionIds.begin() + 192),
              padded({111, 112}, 96));
    EXPECT_EQ(std::vector<std::int32_t>(input.optionIds.begin() + 192, input.optionIds.end()),
              std::vector<std::int32_t>(2880, 0));
    EXPECT_EQ(input.optionMask, padded({1, 1}, 32));
    EXPECT_FALSE(input.contextWasTruncated);
    EXPECT_TRUE(input.truncatedOptionIndices.empty());
}

TEST(KestrovaFormsInput, CutsByBytes) {
    struct Case {
        std::string context;
        bool truncated;
        std::int32_t last; // contextIds[223]
    };
    const Case cases[] = {
        {std::string(224, 'x'), false, 'x' + 1},
        {std::string(225, 'x'), true, 'x' + 1},
        {std::string(223, 'x') + "\u00e9", true, 0xC3 + 1}, // the first byte of "é" only
        {std::string(223, 'x'), false, 0},
    };
    const Options options{"a", "b"};
    for (const auto& c : cases) {
        const KestrovaFormsInput input(c.context, options);
        EXPECT_EQ(input.contextWasTruncated, c.truncated) << c.context.size();
        EXPECT_EQ(input.contextIds[223], c.last) << c.context.size();
        EXPECT_EQ(input.contextIds.size(), 224U);
    }
    const Options long_{"a", std::string(96, 'o'), std::string(97, 'p'), "\xff"};
    const KestrovaFormsInput input("context", long_);
    EXPECT_EQ(input.truncatedOptionIndices, std::vector<std::int64_t>{2});
    EXPECT_EQ(input.optionIds[2 * 96 + 95], 'p' + 1);
    EXPECT_EQ(input.optionIds[3 * 96], 256);
    EXPECT_EQ(input.optionMask, padded({1, 1, 1, 1}, 32));
}

TEST(KestrovaFormsInput, RefusesInThisOrder) {
    struct Case {
        std::string context;
        Options options;
        std::string message;
        KestrovaFormsError::Kind kind;
    };
    const Case cases[] = {
        {"", {"only"}, "KESTROVA-FORMS requires a nonempty context.", KestrovaFormsError::Kind::emptyContext},
        {"c",
         {"only"},
         "KESTROVA-FORMS requires 2\u201332 options; received 1.",
         KestrovaFormsError::Kind::invalidOptionCount},
        {"c", Options(33, "o"), "KESTROVA-FORMS requires 2\u201332 options; received 33.",
         KestrovaFormsError::Kind::invalidOptionCount},
        {"c", {"a", "", "b"}, "KESTROVA-FORMS option 1 is empty.", KestrovaFormsError::Kind::emptyOption},
        {"c", {"", "", "b"}, "KESTROVA-FORMS option 0 is empty.", KestrovaFormsError::Kind::emptyOption},
    };
    for (const auto& c : cases) {
        try {
            KestrovaFormsInput input(c.context, c.options);
            ADD_FAILURE() << c.message;
        } catch (const KestrovaFormsError& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
    EXPECT_NO_THROW(KestrovaFormsInput("c", Options{" ", "b"}));
    EXPECT_NO_THROW(KestrovaFormsInput("c", Options(32, "o")));
}

TEST(KestrovaFormsError, EqualityAndDescriptions) {
    EXPECT_EQ(KestrovaFormsError::emptyOption(1), KestrovaFormsError::emptyOption(1));
    EXPECT_FALSE(KestrovaFormsError::emptyOption(1) == KestrovaFormsError::emptyOption(2));
    EXPECT_FALSE(KestrovaFormsError::emptyOption(1) == KestrovaFormsError::invalidOptionCount(1));
    EXPECT_EQ(KestrovaFormsError::invalidModel("x"), KestrovaFormsError::invalidModel("x"));
    EXPECT_FALSE(KestrovaFormsError::invalidModel("x") == KestrovaFormsError::invalidOutput("x"));
    EXPECT_STREQ(KestrovaFormsError::invalidModel("m").what(), "Invalid KESTROVA-FORMS model: m");
    EXPECT_STREQ(KestrovaFormsError::invalidOutput("o").what(), "Invalid KESTROVA-FORMS output: o");
}

} // namespace
} // namespace corvenna
