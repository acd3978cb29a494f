// Predictions of ONNX models through the layer (OnnxProgram behind Model).
#include "platform/neural/model.h"
#include "testing/multi_array_values.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace platform::neural {
namespace {

using testing_support::onnxTestModel;
using testing_support::valuesOf;

MultiArrayPtr arrayOf(Shape shape, ElementType type, const std::vector<double>& values,
                      ArrayAllocation allocation = {}) {
    auto array = MultiArray::make(std::move(shape), type, allocation);
    for (std::size_t i = 0; i < values.size(); ++i)
        array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

std::vector<double> ramp(std::size_t count, double start, double step) {
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = start + step * static_cast<double>(i);
    return values;
}

std::shared_ptr<Model> load(std::string_view name, ModelConfiguration configuration = {}) {
    return Model::load(onnxTestModel(name), configuration);
}

// The element-types model's inputs: x_<type> = 1..6 (or `override` for one of them), count 41, gain 1.5.
DictionaryFeatureProvider elementInputs(const std::string& overridden = "", MultiArrayPtr value = nullptr) {
    FeatureMap features{{"count", FeatureValue::fromInt64(41)}, {"gain", FeatureValue::fromDouble(1.5)}};
    const std::vector<std::pair<std::string, ElementType>> types{{"f16", ElementType::Float16},
                                                                 {"f32", ElementType::Float32},
                                                                 {"f64", ElementType::Float64},
                                                                 {"i32", ElementType::Int32},
                                                                 {"i64", ElementType::Int32}};
    for (const auto& [suffix, type] : types)
        features.emplace("x_" + suffix, arrayOf({2, 3}, type, ramp(6, 1, 1)));
    if (value)
        features.insert_or_assign(overridden, FeatureValue(value));
    return DictionaryFeatureProvider(std::move(features));
}

TEST(OnnxPrediction, EveryElementTypeGoesInAndComesOut) {
    const auto model = load("element_types");
    const auto result = model->prediction(elementInputs());
    struct Case {
        std::string output;
        ElementType type;
    };
    for (const Case& c : {Case{"y_f16", ElementType::Float16}, Case{"y_f32", ElementType::Float32},
                          Case{"y_f64", ElementType::Float64}, Case{"y_i32", ElementType::Int32},
                          Case{"y_i64", ElementType::Int32}}) {
        SCOPED_TRACE(c.output);
        const auto array = result.multiArray(c.output);
        ASSERT_TRUE(array);
        EXPECT_EQ(array->type(), c.type);
        EXPECT_EQ(array->shape(), (Shape{2, 3}));
        EXPECT_EQ(valuesOf(*array), ramp(6, 2, 2));
    }
    EXPECT_EQ(result.featureValue("count_next")->int64Value(), 42);
    EXPECT_EQ(result.featureValue("gain_twice")->doubleValue(), 3.0);
}

TEST(OnnxPrediction, ConvertsInputsOfAnotherElementTypeAndCutsInt64OutputsToInt32) {
    const auto model = load("element_types");
    struct Case {
        std::string input;
        std::string output;
        MultiArrayPtr value;
        std::vector<double> expected;
    };
    const std::vector<Case> cases{
        {"x_f16", "y_f16", arrayOf({2, 3}, ElementType::Float32, ramp(6, 0.5, 1)), ramp(6, 1, 2)},
        {"x_f32", "y_f32", arrayOf({2, 3}, ElementType::Int32, ramp(6, -3, 1)), ramp(6, -6, 2)},
        {"x_i64",
         "y_i64",
         arrayOf({2, 3}, ElementType::Int32, {1 << 30, -(1 << 30), -2, 0, 7, 2147483647}),
         {2147483647, -2147483648.0, -4, 0, 14, 2147483647}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = model->prediction(elementInputs(c.input, c.value));
        EXPECT_EQ(valuesOf(*result.multiArray(c.output)), c.expected);
    }
}

TEST(OnnxPrediction, FollowsADynamicAxis) {
    const auto model = load("dynamic_axis");
    for (const std::int64_t frames : {1, 7, 1000}) {
        SCOPED_TRACE(frames);
        const auto x =
            arrayOf({1, frames}, ElementType::Float32, ramp(static_cast<std::size_t>(frames), 0, 1));
        const auto result = model->prediction(DictionaryFeatureProvider({{"x", x}}));
        const auto y = result.multiArray("y");
        EXPECT_EQ(y->shape(), (Shape{1, frames}));
        EXPECT_EQ(valuesOf(*y), ramp(static_cast<std::size_t>(frames), 1, 3));
        EXPECT_EQ(result.multiArray("total")->value(0), static_cast<double>(frames * (frames - 1) / 2));
    }
}

TEST(OnnxPrediction, RefusesInputsItCannotTakeWithTheLayersErrors) {
    struct Case {
        std::string name;
        std::string model;
        FeatureMap inputs;
        std::vector<std::string> messageParts;
    };
    const std::vector<Case> cases{
        {"missing input", "tiny", {}, {"Model \"tiny\" needs the input \"x\", which was not given"}},
        {"wrong feature type", "tiny", {{"x", FeatureValue::fromString("loud")}}, {"must be a multi-array"}},
        {"wrong shape",
         "tiny",
         {{"x", MultiArray::make({1, 15}, ElementType::Float32)}},
         {"has shape [1, 15]"}},
        {"outside the declared range",
         "ranged_shapes",
         {{"x", MultiArray::make({1, 100}, ElementType::Float32)}},
         {"has shape [1, 100]"}},
        {"lengths only the runtime compares",
         "mismatched_lengths",
         {{"a", MultiArray::make({1, 3}, ElementType::Float32)},
          {"b", MultiArray::make({1, 4}, ElementType::Float32)}},
         {"Model \"mismatched_lengths\" in \"" + onnxTestModel("mismatched_lengths").string() +
              "\" could not compute its outputs: ",
          "broadcast"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = load(c.model);
        try {
            model->prediction(DictionaryFeatureProvider(c.inputs));
            ADD_FAILURE() << "no error";
        } catch (const PredictionError& error) {
            for (const auto& part : c.messageParts)
                EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
        }
    }
    // A failed run leaves the model usable.
    const auto model = load("mismatched_lengths");
    const auto ones = arrayOf({1, 3}, ElementType::Float32, {1, 1, 1});
    EXPECT_EQ(
        valuesOf(*model->prediction(DictionaryFeatureProvider({{"a", ones}, {"b", ones}})).multiArray("c")),
        (std::vector<double>{2, 2, 2}));
}

TEST(OnnxPrediction, PassesOnlyTheInputsTheModelDeclares) {
    const auto model = load("tiny");
    const auto x = arrayOf({1, 16}, ElementType::Float32, ramp(16, 0, 1));
    const auto result =
        model->prediction(DictionaryFeatureProvider({{"x", x},
                                                     {"cur_len", MultiArray::make({1}, ElementType::Int32)},
                                                     {"mode", FeatureValue::fromString("a")}}));
    EXPECT_EQ(valuesOf(*result.multiArray("y")), ramp(16, 1, 1));
}

// The model's output "y" for the input "x", computed without backings, padding or sharing.
std::vector<double> plainY(const Model& model, const MultiArrayPtr& x) {
    return valuesOf(*model.prediction(DictionaryFeatureProvider({{"x", copyOf(*x)}})).multiArray("y"));
}

TEST(OnnxPrediction, WritesOutputsIntoTheirBackings) {
    const auto model = load("mlp");
    const auto x = arrayOf({3, 64}, ElementType::Float32, ramp(192, -1, 0.01));
    const auto expected = plainY(*model, x);

    const auto dense = MultiArray::make({3, 64}, ElementType::Float32);
    PredictionOptions options;
    options.outputBackings["y"] = dense;
    auto result = model->prediction(DictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(result.multiArray("y"), dense);
    EXPECT_EQ(valuesOf(*dense), expected);

    // A padded backing is written through its strides; its padding stays as it was.
    const auto padded = MultiArray::make({3, 64}, ElementType::Float32, {.rowMultiple = 80});
    ASSERT_EQ(padded->strides(), (Strides{80, 1}));
    auto* raw = padded->data<float>();
    for (std::int64_t row = 0; row < 3; ++row)
        std::fill(raw + row * 80 + 64, raw + row * 80 + 80, 7.0f);
    options.outputBackings["y"] = padded;
    result = model->prediction(DictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(result.multiArray("y"), padded);
    EXPECT_EQ(valuesOf(*padded), expected);
    for (std::int64_t row = 0; row < 3; ++row)
        EXPECT_EQ(std::vector<float>(raw + row * 80 + 64, raw + row * 80 + 80), std::vector<float>(16, 7.0f));

    // A backing of another element type is refused, as for every back end.
    const auto half = MultiArray::make({3, 64}, ElementType::Float16);
    options.outputBackings["y"] = half;
    EXPECT_THROW(model->prediction(DictionaryFeatureProvider({{"x", x}}), options), PredictionError);
}

TEST(OnnxPrediction, AnInt64OutputIsWrittenIntoAnInt32Backing) {
    const auto model = load("element_types");
    const auto backing = MultiArray::make({2, 3}, ElementType::Int32, {.rowMultiple = 4});
    PredictionOptions options;
    options.outputBackings["y_i64"] = backing;
    const auto result = model->prediction(elementInputs(), options);
    EXPECT_EQ(result.multiArray("y_i64"), backing);
    EXPECT_EQ(valuesOf(*backing), ramp(6, 2, 2));
}

TEST(OnnxPrediction, APaddedInputGivesTheDenseInputsResult) {
    const auto model = load("mlp");
    const auto dense = arrayOf({3, 64}, ElementType::Float32, ramp(192, 1, -0.01));
    const auto padded = arrayOf({3, 64}, ElementType::Float32, ramp(192, 1, -0.01), {.rowMultiple = 96});
    ASSERT_FALSE(padded->isContiguous());
    const auto view = MultiArray::view(*dense, 64, {2, 64});
    EXPECT_EQ(plainY(*model, padded), plainY(*model, dense));
    EXPECT_EQ(valuesOf(*model->prediction(DictionaryFeatureProvider({{"x", padded}})).multiArray("y")),
              plainY(*model, dense));
    EXPECT_EQ(valuesOf(*model->prediction(DictionaryFeatureProvider({{"x", view}})).multiArray("y")),
              plainY(*model, copyOf(*view)));
}

TEST(OnnxPrediction, ABackingThatIsAlsoAnInputGivesTheUnaliasedResult) {
    const auto model = load("reversed_rows");
    const auto x = arrayOf({4, 64}, ElementType::Float32, ramp(256, -1, 0.008));
    const auto expected = plainY(*model, x);
    PredictionOptions options;
    options.outputBackings["y"] = x; // the recurrent state an engine carries in place
    const auto result = model->prediction(DictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(result.multiArray("y"), x);
    EXPECT_EQ(valuesOf(*x), expected);

    // A view over part of the input's buffer counts as the input too.
    const auto whole = arrayOf({4, 64}, ElementType::Float32, ramp(256, -1, 0.008));
    const auto firstRows = MultiArray::view(*whole, 0, {2, 64});
    const auto laterRows = MultiArray::view(*whole, 64, {2, 64});
    const auto expectedRows = plainY(*model, laterRows);
    options.outputBackings["y"] = firstRows;
    model->prediction(DictionaryFeatureProvider({{"x", laterRows}}), options);
    EXPECT_EQ(valuesOf(*firstRows), expectedRows);
}

TEST(OnnxPrediction, EightThreadsAtOnceGiveTheSerialResults) {
    const auto model = load("mlp", {.threadCount = 2});
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::vector<MultiArrayPtr> inputs;
    std::vector<std::vector<double>> serial;
    for (int i = 0; i < threads * rounds; ++i) {
        inputs.push_back(arrayOf({1 + i % 5, 64}, ElementType::Float32,
                                 ramp(static_cast<std::size_t>(64 * (1 + i % 5)), -1 + 0.01 * i, 0.003)));
        serial.push_back(plainY(*model, inputs.back()));
    }
    std::vector<std::vector<double>> concurrent(inputs.size());
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    const auto index = static_cast<std::size_t>(t * rounds + r);
                    const auto padded = copyOf(*inputs[index]);
                    const auto backing = MultiArray::make(inputs[index]->shape(), ElementType::Float32,
                                                          {.rowMultiple = r % 2 == 0 ? 1 : 80});
                    PredictionOptions options;
                    options.outputBackings["y"] = backing;
                    model->prediction(DictionaryFeatureProvider({{"x", padded}}), options);
                    concurrent[index] = valuesOf(*backing);
                }
            });
        }
    }
    EXPECT_EQ(concurrent, serial);
}

// Runs the stateful model on pieces of one signal with its state carried, and returns y of all pieces in
// order, and the final states.
struct StatefulRun {
    std::vector<double> y;
    std::vector<double> h;
    std::vector<double> n;
};
StatefulRun runPieces(const Model& model, const std::vector<std::vector<double>>& pieces) {
    const auto state = model.makeState();
    StatefulRun run;
    for (const auto& piece : pieces) {
        const auto x = arrayOf({1, static_cast<std::int64_t>(piece.size())}, ElementType::Float32, piece);
        const auto y =
            valuesOf(*model.prediction(DictionaryFeatureProvider({{"x", x}}), *state).multiArray("y"));
        run.y.insert(run.y.end(), y.begin(), y.end());
    }
    run.h = valuesOf(*state->buffer("h"));
    run.n = valuesOf(*state->buffer("n"));
    return run;
}

TEST(OnnxPrediction, AStateCarriedAcrossThreeCallsEqualsOneCallOnTheWhole) {
    const auto model = load("stateful");
    const std::vector<double> signal = ramp(12, 0.5, 0.25);
    const auto whole = runPieces(*model, {signal});
    const auto pieces = runPieces(*model, {{signal.begin(), signal.begin() + 3},
                                           {signal.begin() + 3, signal.begin() + 8},
                                           {signal.begin() + 8, signal.end()}});
    EXPECT_EQ(pieces.y, whole.y);
    EXPECT_EQ(pieces.h, whole.h);
    EXPECT_EQ(pieces.n, (std::vector<double>{12}));
    EXPECT_EQ(whole.n, (std::vector<double>{12}));
    EXPECT_DOUBLE_EQ(whole.h[0], 0.5 * 12 + 0.25 * 66);

    // Without a state the model runs on a fresh one each time.
    const auto x = arrayOf({1, 2}, ElementType::Float32, {1, 2});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(valuesOf(*model->prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y")),
                  (std::vector<double>{1, 3}));
}

TEST(OnnxPrediction, AStateMadeByOneFunctionServesTheOther) {
    const auto encode = Model::load(onnxTestModel("two_functions"));
    const auto decode = Model::load(onnxTestModel("two_functions"), {.functionName = "decode"});
    const auto state = encode->makeState();
    const auto encoded = encode->prediction(
        DictionaryFeatureProvider({{"x", arrayOf({1, 4}, ElementType::Float32, {1, 2, 3, 4})}}), *state);
    EXPECT_EQ(valuesOf(*encoded.multiArray("encoded")), (std::vector<double>{2, 4, 6, 8}));
    const auto decoded = decode->prediction(
        DictionaryFeatureProvider({{"y", arrayOf({1, 4}, ElementType::Float32, {10, 20, 30, 40})}}), *state);
    EXPECT_EQ(valuesOf(*decoded.multiArray("z")), (std::vector<double>{11, 22, 33, 44}));
}

// One decoder step of a cache model: the new row x at position `position`.
std::vector<double> cacheStep(const Model& model, State& state, std::vector<double> row,
                              std::int64_t position) {
    const auto x = arrayOf({1, 1, 4}, ElementType::Float32, row);
    const auto length = arrayOf({1}, ElementType::Int32, {static_cast<double>(position)});
    return valuesOf(
        *model.prediction(DictionaryFeatureProvider({{"x", x}, {"cur_len", length}}), state).multiArray("y"));
}

TEST(OnnxPrediction, AStateUpdatedAtAPositionEqualsOneReturnedWhole) {
    const auto positional = load("cache_positional");
    const auto whole = load("cache_whole");
    const auto positionalState = positional->makeState();
    const auto wholeState = whole->makeState();
    const auto cacheBuffer = positionalState->buffer("cache");
    for (std::int64_t step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        const auto row = ramp(4, static_cast<double>(step), 0.5);
        EXPECT_EQ(cacheStep(*positional, *positionalState, row, step),
                  cacheStep(*whole, *wholeState, row, step));
        EXPECT_EQ(valuesOf(*positionalState->buffer("cache")), valuesOf(*wholeState->buffer("cache")));
    }
    // Written in place: the state keeps its buffer.
    EXPECT_EQ(positionalState->buffer("cache"), cacheBuffer);
    EXPECT_EQ(cacheBuffer->value(5 * 4), 2 * 5.0 + 1);
}

TEST(OnnxPrediction, SeveralRowsAtAPositionLandThereAndRowsThatDoNotFitAreRefused) {
    const auto model = load("cache_positional");
    const auto state = model->makeState();
    const auto x = arrayOf({1, 2, 4}, ElementType::Float32, ramp(8, 0, 1));
    model->prediction(
        DictionaryFeatureProvider({{"x", x}, {"cur_len", arrayOf({1}, ElementType::Int32, {3})}}), *state);
    std::vector<double> expected(32, 0.0);
    for (int i = 0; i < 8; ++i)
        expected[static_cast<std::size_t>(12 + i)] = 2.0 * i + 1;
    EXPECT_EQ(valuesOf(*state->buffer("cache")), expected);

    for (const double position : {7.0, -1.0}) {
        try {
            model->prediction(DictionaryFeatureProvider(
                                  {{"x", x}, {"cur_len", arrayOf({1}, ElementType::Int32, {position})}}),
                              *state);
            ADD_FAILURE() << "no error";
        } catch (const PredictionError& error) {
            EXPECT_EQ(
                std::string(error.what()),
                "The state \"cache\" of model \"cache_positional\" has room for 8 rows along axis 1; 2 rows "
                "at position " +
                    std::to_string(static_cast<int>(position)) + " do not fit");
        }
        EXPECT_EQ(valuesOf(*state->buffer("cache")), expected);
    }
    const auto fractional = arrayOf({1}, ElementType::Float32, {2.5});
    try {
        model->prediction(DictionaryFeatureProvider({{"x", x}, {"cur_len", fractional}}), *state);
        ADD_FAILURE() << "no error";
    } catch (const PredictionError& error) {
        EXPECT_EQ(std::string(error.what()), "Model \"cache_positional\" needs a whole number in the input "
                                             "\"cur_len\" as the position of the state \"cache\"");
    }
    EXPECT_EQ(valuesOf(*state->buffer("cache")), expected);
}

} // namespace
} // namespace platform::neural
