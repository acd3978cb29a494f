#include "platform/json_text_writer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

// Writes `value` through the writer's calls, one piece at a time.
void writePieces(JsonTextWriter& writer, const Json& value) {
    if (value.is_object()) {
        writer.beginObject();
        for (const auto& [key, member] : value.items()) {
            writer.key(key);
            writePieces(writer, member);
        }
        writer.endObject();
    } else if (value.is_array()) {
        writer.beginArray();
        for (const auto& element : value)
            writePieces(writer, element);
        writer.endArray();
    } else if (value.is_string()) {
        writer.text(value.get<std::string>());
    } else if (value.is_number_float()) {
        writer.number(value.get<double>());
    } else if (value.is_boolean()) {
        writer.boolean(value.get<bool>());
    } else {
        writer.value(value);
    }
}

TEST(JsonTextWriter, WritesPieceByPieceWhatWriteJsonWritesWhole) {
    const Json cases[] = {
        Json::object(),
        Json::array(),
        "a/b \"q\"\n\u00e9",
        1.5,
        true,
        nullptr,
        parseJson(R"({"b":[1,2.5,{"c":[]}],"a":{},"d":[[],[{}]],"e":{"f":{"g":"h"}},"i":null,"j":false})"),
        parseJson(R"([{"x":1},[],"y",[[1]]])"),
    };
    for (const auto& value : cases) {
        for (const JsonStyle style :
             {JsonStyle{}, JsonStyle{.pretty = true}, JsonStyle{.escapeSlashes = false}}) {
            std::string pieces;
            JsonTextWriter writer(pieces, style);
            writePieces(writer, value);
            EXPECT_EQ(pieces, writeJson(value, style)) << writeJson(value);

            // Whole values inside pieces are written at their depth.
            if (value.is_object() || value.is_array()) {
                std::string nested;
                JsonTextWriter outer(nested, style);
                outer.beginObject();
                outer.key("v");
                outer.value(value);
                outer.endObject();
                EXPECT_EQ(nested, writeJson(Json{{"v", value}}, style)) << writeJson(value);
            }
        }
    }
}

TEST(JsonTextWriter, RefusesWhatWriteJsonRefuses) {
    std::string out;
    JsonTextWriter writer(out, {});
    EXPECT_THROW(writer.number(std::nan("")), Error);
    EXPECT_THROW(writer.text("\xC3"), Error);
}

} // namespace
} // namespace platform
