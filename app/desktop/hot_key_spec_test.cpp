#include "app/desktop/hot_key_spec.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(HotKeySpec, BothFieldsAreRequiredUnsigned32BitNumbers) {
    using platform::parseJson;
    EXPECT_EQ(HotKeySpec::fromJson(parseJson(R"({"keyCode": 49, "modifiers": 6144})"), "k"),
              (HotKeySpec{49, 0x1800}));
    EXPECT_EQ(HotKeySpec::fromJson(parseJson(R"({"keyCode": 4294967295, "modifiers": 0})"), "k").keyCode,
              4294967295u);
    for (const char* json :
         {R"({"keyCode": -1, "modifiers": 0})", R"({"keyCode": 4294967296, "modifiers": 0})",
          R"({"keyCode": 49})", R"({"modifiers": 0})", R"({"keyCode": "49", "modifiers": 0})"}) {
        EXPECT_THROW(HotKeySpec::fromJson(parseJson(json), "k"), platform::JsonDecodeError) << json;
    }
}

} // namespace
} // namespace vellorquin
