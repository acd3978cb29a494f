#include "platform/neural/neural_error.h"
#include "platform/neural/onnx/onnx_manifest.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform::neural::onnx {
namespace {

TEST(OnnxManifest, ReadsEveryDeclaration) {
    const auto manifest = OnnxManifest::parse(R"({
        "defaultFunction": "decode",
        "states": [
            {"name": "h", "output": "hn", "shape": [2, 1, 64]},
            {"name": "keys", "input": "past_keys", "output": "new_keys", "update": {"axis": 2, "position": "cur_len"}}
        ],
        "outputs": ["logits", "durations"],
        "shapes": {"x": {"shape": [1, 512], "ranges": [[1, 1], [1, -1]], "enumerated": [[1, 256], [1, 512]]}},
        "functions": {"prefill": {"outputs": ["hidden"]}},
        "comment": "unknown keys are ignored"
    })",
                                              "model.json");
    EXPECT_EQ(manifest.defaultFunction, "decode");
    ASSERT_EQ(manifest.states.size(), 2U);
    EXPECT_EQ(manifest.states[0].input, "h"); // the name when none is given
    EXPECT_EQ(manifest.states[0].output, "hn");
    EXPECT_EQ(manifest.states[0].shape, (Shape{2, 1, 64}));
    EXPECT_FALSE(manifest.states[0].update);
    EXPECT_EQ(manifest.states[1].input, "past_keys");
    EXPECT_EQ(manifest.states[1].shape, std::nullopt);
    ASSERT_TRUE(manifest.states[1].update);
    EXPECT_EQ(manifest.states[1].update->axis, 2);
    EXPECT_EQ(manifest.states[1].update->position, "cur_len");

    const auto& shared = manifest.forFunction("decode");
    EXPECT_EQ(shared.outputs, (std::vector<std::string>{"logits", "durations"}));
    const auto& x = shared.shapes.at("x");
    EXPECT_EQ(x.shape, (Shape{1, 512}));
    EXPECT_EQ(x.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {1, -1}}));
    EXPECT_EQ(x.enumerated, (std::vector<Shape>{{1, 256}, {1, 512}}));
    EXPECT_EQ(manifest.forFunction("prefill").outputs, (std::vector<std::string>{"hidden"}));
    EXPECT_TRUE(manifest.forFunction("prefill").shapes.empty());
}

TEST(OnnxManifest, AFolderWithoutOneHasAnEmptyManifest) {
    testing_support::TempDir temp;
    const auto manifest = OnnxManifest::read(temp.path());
    EXPECT_FALSE(manifest.defaultFunction);
    EXPECT_TRUE(manifest.states.empty());
    EXPECT_TRUE(manifest.everyFunction.outputs.empty());
}

TEST(OnnxManifest, RefusesValuesOfTheWrongKindNamingTheKey) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"[]", "Invalid value at the top level: expected an object."},
        {R"({"states": [{"input": "h"}]})",
         "Invalid value at states[0].name: expected a value (the key is required)."},
        {R"({"states": [{"name": "k", "update": {"axis": "two", "position": "p"}}]})",
         "Invalid value at states[0].update.axis: expected an integer"},
        {R"({"outputs": "logits"})", "Invalid value at outputs: expected an array."},
        {R"({"shapes": {"x": {"shape": [1, 2.5]}}})",
         "Invalid value at shapes.x.shape[1]: expected an integer"},
        {R"({"functions": {"decode": []}})", "Invalid value at functions.decode: expected an object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            OnnxManifest::parse(c.json, "/models/vad/model.json");
            ADD_FAILURE() << "no error";
        } catch (const ModelLoadError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(
                          "\"/models/vad/model.json\" is not a valid model description: " + c.expected, 0),
                      0U)
                << message;
        }
    }
}

} // namespace
} // namespace platform::neural::onnx
