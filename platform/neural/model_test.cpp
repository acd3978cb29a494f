#include "platform/neural/model.h"
#include "platform/paths.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::neural {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

MultiArrayPtr floats(Shape shape, std::vector<float> values) {
    auto array = MultiArray::make(std::move(shape), ElementType::Float32);
    for (std::size_t i = 0; i < values.size(); ++i)
        array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

std::vector<float> values(const MultiArrayPtr& array) {
    return floatValues(*array);
}

// y = x + 1 on [1, 4] float32, with an optional "scale" input that multiplies the result.
ScriptedModel addOneModel() {
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("x", {1, 4}, ElementType::Float32),
                          FeatureDescription::multiArray("scale", {1}, ElementType::Float32)};
    description.inputs[1].isOptional = true;
    description.outputs = {FeatureDescription::multiArray("y", {1, 4}, ElementType::Float32)};
    return ScriptedModel::single(description, [](const FeatureProvider& inputs, State*) {
        const auto x = inputs.multiArray("x");
        const auto scale = inputs.multiArray("scale");
        const float factor = scale ? static_cast<float>(scale->value(0)) : 1.0f;
        auto y = MultiArray::make({1, 4}, ElementType::Float32);
        for (std::int64_t i = 0; i < 4; ++i)
            y->setValue(i, (x->value(i) + 1) * factor);
        return FeatureMap{{"y", y}};
    });
}

// A model with one state buffer "counter" ([1] int32): each call adds "step" to it and outputs the new value.
ScriptedModel counterModel() {
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("step", {1}, ElementType::Int32)};
    description.outputs = {FeatureDescription::multiArray("total", {1}, ElementType::Int32)};
    description.states = {FeatureDescription::state("counter", {1}, ElementType::Int32)};
    return ScriptedModel::single(description, [](const FeatureProvider& inputs, State* state) {
        const auto counter = state->buffer("counter");
        std::int32_t* cell = counter->data<std::int32_t>();
        const std::int32_t before = *cell;
        std::this_thread::yield(); // widen the window a lost update would need
        *cell = before + inputs.multiArray("step")->data<std::int32_t>()[0];
        return FeatureMap{{"total", copyOf(*counter)}};
    });
}

MultiArrayPtr int32s(std::int32_t value) {
    auto array = MultiArray::make({1}, ElementType::Int32);
    array->data<std::int32_t>()[0] = value;
    return array;
}

class ModelTest : public ::testing::Test {
protected:
    TempDir temp;
    ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};

    std::filesystem::path folderFor(const ScriptedModelRegistration& registration, const std::string& file) {
        const auto folder = temp / file;
        writeScriptedModelFolder(folder, registration.name());
        return folder;
    }
};

TEST_F(ModelTest, PredictsThroughTheScriptedModelAndRecordsWhatItReceived) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model =
        Model::load(folderFor(registration, "AddOne.mlmodelc"),
                    {.computeUnits = ComputeUnits::cpuOnly, .allowLowPrecisionAccumulationOnGPU = true});
    EXPECT_EQ(model->description().inputs.size(), 2u);
    EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuOnly);

    const auto x = floats({1, 4}, {1, 2, 3, 4});
    const auto out = model->prediction(DictionaryFeatureProvider({{"x", x}}));
    EXPECT_EQ(values(out.multiArray("y")), (std::vector<float>{2, 3, 4, 5}));

    fill(*x, 9); // the record is a copy made at the call
    const auto calls = registration.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "main");
    EXPECT_EQ(calls[0].inputNames, (std::set<std::string>{"x"}));
    EXPECT_EQ(values(calls[0].inputs.at("x").multiArrayValue()), (std::vector<float>{1, 2, 3, 4}));
    const auto loads = registration.loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].computeUnits, ComputeUnits::cpuOnly);
    EXPECT_TRUE(loads[0].allowLowPrecisionAccumulationOnGPU);
}

TEST_F(ModelTest, BatchPredictionRunsEachInputInOrderAndStopsAtTheFirstFailure) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    const DictionaryFeatureProvider first({{"x", floats({1, 4}, {1, 2, 3, 4})}});
    const DictionaryFeatureProvider second({{"x", floats({1, 4}, {5, 6, 7, 8})}});
    const FeatureProvider* batch[] = {&first, &second};
    const auto outputs = model->predictions(batch);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(values(outputs[0].multiArray("y")), (std::vector<float>{2, 3, 4, 5}));
    EXPECT_EQ(values(outputs[1].multiArray("y")), (std::vector<float>{6, 7, 8, 9}));
    EXPECT_TRUE(model->predictions({}).empty());

    const DictionaryFeatureProvider missing({{"z", floats({1, 4}, {})}});
    const FeatureProvider* failing[] = {&first, &missing, &second};
    EXPECT_THROW(model->predictions(failing), PredictionError);
    EXPECT_EQ(registration.calls().size(), 3u); // the two good ones and the first of the failing batch
}

TEST_F(ModelTest, CallsRecordOnlyInputNamesWhenValuesAreNotWanted) {
    ScriptedModel scripted = addOneModel();
    scripted.recordsInputValues = false;
    const auto registration = registerScriptedModel("add-one", std::move(scripted));
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    model->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {})}, {"scale", floats({1}, {1})}}));
    const auto calls = registration.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inputNames, (std::set<std::string>{"scale", "x"}));
    EXPECT_TRUE(calls[0].inputs.empty());
}

TEST_F(ModelTest, OutputsFeedTheNextPredictionWithoutCopies) {
    std::vector<const MultiArray*> seen;
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("x", {1, 4}, ElementType::Float32)};
    description.outputs = {FeatureDescription::multiArray("x", {1, 4}, ElementType::Float32)};
    const auto registration = registerScriptedModel(
        "echo", ScriptedModel::single(description, [&](const FeatureProvider& in, State*) {
            seen.push_back(in.multiArray("x").get());
            return FeatureMap{{"x", in.multiArray("x")}};
        }));
    const auto model = Model::load(folderFor(registration, "Echo.mlmodelc"));
    const auto first = model->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {1, 2, 3, 4})}}));
    const auto second = model->prediction(first);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(second.multiArray("x").get(), seen[0]);
}

TEST_F(ModelTest, RefusesInputsThatDoNotFitTheDescription) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    struct Case {
        const char* what;
        FeatureMap inputs;
        std::string message;
    };
    const Case cases[] = {
        {"missing input", {{"scale", floats({1}, {2})}}, "needs the input \"x\""},
        {"wrong shape", {{"x", floats({1, 5}, {})}}, "has shape [1, 5]"},
        {"wrong rank", {{"x", floats({4}, {})}}, "has shape [4]"},
        {"wrong feature type", {{"x", FeatureValue::fromDouble(1)}}, "must be a multi-array"},
    };
    for (const auto& c : cases) {
        try {
            model->prediction(DictionaryFeatureProvider(c.inputs));
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const PredictionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("AddOne.mlmodelc"), std::string::npos) << error.what();
        }
    }
    EXPECT_TRUE(registration.calls().empty());
    const auto scaled = model->prediction(
        DictionaryFeatureProvider({{"x", floats({1, 4}, {0, 0, 0, 0})}, {"scale", floats({1}, {3})}}));
    EXPECT_EQ(values(scaled.multiArray("y")), (std::vector<float>{3, 3, 3, 3}));
}

TEST_F(ModelTest, BackedOutputsAreWrittenIntoTheGivenArrays) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    // A padded backing: the values must land through its strides.
    const auto backing = MultiArray::make({1, 4}, ElementType::Float32, {.rowMultiple = 16});
    PredictionOptions options;
    options.outputBackings["y"] = backing;
    const auto out =
        model->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {1, 2, 3, 4})}}), options);
    EXPECT_EQ(out.multiArray("y"), backing);
    EXPECT_EQ(values(backing), (std::vector<float>{2, 3, 4, 5}));
}

TEST_F(ModelTest, ABackingMayAlsoBeAnInput) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    const auto carried = floats({1, 4}, {0, 10, 20, 30});
    PredictionOptions options;
    options.outputBackings["y"] = carried;
    const DictionaryFeatureProvider input({{"x", carried}});
    model->prediction(input, options);
    model->prediction(input, options);
    EXPECT_EQ(values(carried), (std::vector<float>{2, 12, 22, 32}));
}

TEST_F(ModelTest, RefusesBackingsThatDoNotFitBeforeRunningTheModel) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    struct Case {
        const char* what;
        std::string name;
        MultiArrayPtr backing;
        std::string message;
    };
    const Case cases[] = {
        {"wrong shape", "y", MultiArray::make({1, 5}, ElementType::Float32), "is [1, 5] Float32"},
        {"wrong type", "y", MultiArray::make({1, 4}, ElementType::Float16), "is [1, 4] Float16"},
        {"unknown output", "z", MultiArray::make({1, 4}, ElementType::Float32), "has no output \"z\""},
        {"no array", "y", nullptr, "holds no array"},
    };
    for (const auto& c : cases) {
        PredictionOptions options;
        options.outputBackings[c.name] = c.backing;
        try {
            model->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {})}}), options);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const PredictionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    EXPECT_TRUE(registration.calls().empty());
}

TEST_F(ModelTest, StatesCarryBuffersBetweenPredictions) {
    const auto registration = registerScriptedModel("counter", counterModel());
    const auto model = Model::load(folderFor(registration, "Counter.mlmodelc"));
    const auto state = model->makeState();
    EXPECT_EQ(state->bufferNames(), (std::vector<std::string>{"counter"}));
    EXPECT_EQ(state->buffer("counter")->value(0), 0);
    EXPECT_THROW(state->buffer("other"), ArrayError);

    const DictionaryFeatureProvider two({{"step", int32s(2)}});
    EXPECT_EQ(model->prediction(two, *state).multiArray("total")->value(0), 2);
    EXPECT_EQ(model->prediction(two, *state).multiArray("total")->value(0), 4);
    EXPECT_EQ(state->withMultiArray("counter", [](MultiArray& buffer) { return buffer.value(0); }), 4);

    const auto other = model->makeState();
    EXPECT_EQ(model->prediction(two, *other).multiArray("total")->value(0), 2);
    // Without a state, a stateful model runs on a fresh one that is dropped.
    EXPECT_EQ(model->prediction(two).multiArray("total")->value(0), 2);
    EXPECT_EQ(model->prediction(two).multiArray("total")->value(0), 2);
    EXPECT_EQ(state->buffer("counter")->value(0), 4);
}

TEST_F(ModelTest, TheFunctionsOfOneModelShareItsStateAndNoOtherModelMayUseIt) {
    ModelDescription prefill;
    prefill.inputs = {FeatureDescription::multiArray("value", {1}, ElementType::Int32)};
    prefill.states = {FeatureDescription::state("memory", {1}, ElementType::Int32)};
    ModelDescription generate;
    generate.outputs = {FeatureDescription::multiArray("value", {1}, ElementType::Int32)};
    generate.states = prefill.states;
    ScriptedModel scripted;
    scripted.functions["prefill"] = {prefill, [](const FeatureProvider& in, State* state) {
                                         state->buffer("memory")->setValue(0,
                                                                           in.multiArray("value")->value(0));
                                         return FeatureMap{};
                                     }};
    scripted.functions["generate"] = {generate, [](const FeatureProvider&, State* state) {
                                          return FeatureMap{{"value", copyOf(*state->buffer("memory"))}};
                                      }};
    ModelDescription wider;
    wider.states = {FeatureDescription::state("memory", {2}, ElementType::Int32)};
    scripted.functions["wider"] = {wider, [](const FeatureProvider&, State*) { return FeatureMap{}; }};
    const auto registration = registerScriptedModel("two-functions", std::move(scripted));
    const auto folder = folderFor(registration, "Pocket.mlmodelc");

    EXPECT_THROW(Model::load(folder), ModelLoadError); // several functions, none named
    EXPECT_THROW(Model::load(folder, {.functionName = "decode"}), ModelLoadError);
    const auto prefillModel = Model::load(folder, {.functionName = "prefill"});
    const auto generateModel = Model::load(folder, {.functionName = "generate"});
    const auto state = generateModel->makeState();
    prefillModel->prediction(DictionaryFeatureProvider({{"value", int32s(42)}}), *state);
    EXPECT_EQ(generateModel->prediction(DictionaryFeatureProvider(), *state).multiArray("value")->value(0),
              42);
    EXPECT_EQ(registration.calls().back().function, "generate");
    const auto widerModel = Model::load(folder, {.functionName = "wider"});
    EXPECT_THROW(widerModel->prediction(DictionaryFeatureProvider(), *state), PredictionError);

    const auto counterRegistration = registerScriptedModel("counter", counterModel());
    const auto counter = Model::load(folderFor(counterRegistration, "Counter.mlmodelc"));
    EXPECT_THROW(counter->prediction(DictionaryFeatureProvider({{"step", int32s(1)}}), *state),
                 PredictionError);
}

TEST_F(ModelTest, PredictionsRunFromSeveralThreadsAtOnce) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto model = Model::load(folderFor(registration, "AddOne.mlmodelc"));
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const auto backing = MultiArray::make({1, 4}, ElementType::Float32);
                PredictionOptions options;
                options.outputBackings["y"] = backing;
                for (int r = 0; r < rounds; ++r) {
                    const float base = static_cast<float>(t * 1000 + r);
                    const auto out = model->prediction(
                        DictionaryFeatureProvider({{"x", floats({1, 4}, {base, base, base, base})}}),
                        options);
                    if (values(out.multiArray("y")) != std::vector<float>(4, base + 1))
                        ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(registration.calls().size(), static_cast<std::size_t>(threads * rounds));
}

TEST_F(ModelTest, PredictionsWithOneStateTakeTurns) {
    const auto registration = registerScriptedModel("counter", counterModel());
    const auto model = Model::load(folderFor(registration, "Counter.mlmodelc"));
    const auto state = model->makeState();
    constexpr int threads = 4;
    constexpr int rounds = 250;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                const DictionaryFeatureProvider one({{"step", int32s(1)}});
                for (int r = 0; r < rounds; ++r)
                    model->prediction(one, *state);
            });
        }
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                state->withMultiArray("counter", [](MultiArray& buffer) { return buffer.value(0); });
            }
        });
    }
    EXPECT_EQ(state->buffer("counter")->value(0), threads * rounds);
}

TEST_F(ModelTest, AFolderThatNoRuntimeCanRunIsToldApartFromAMissingOne) {
    static_assert(!std::is_base_of_v<ModelLoadError, NoRuntimeError>);
    const auto foreign = temp / "Real.mlmodelc";
    std::filesystem::create_directories(foreign / "weights");
    testing_support::writeFile(foreign / "model.mil", "program");
    try {
        Model::load(foreign);
        ADD_FAILURE() << "a folder without a runtime loaded";
    } catch (const NoRuntimeError& error) {
        EXPECT_EQ(error.folder(), foreign);
        EXPECT_EQ(std::string(error.what()),
                  "No runtime on this system can run the model in \"" + foreign.string() + "\".");
    }

    testing_support::writeFile(temp / "file.mlmodelc", "not a folder");
    writeScriptedModelFolder(temp / "Unknown.mlmodelc", "never-registered");
    struct Case {
        std::filesystem::path folder;
        std::string message;
    };
    const Case cases[] = {
        {temp / "Missing.mlmodelc", "No compiled model at"},
        {temp / "file.mlmodelc", "is not a compiled model folder"},
        {temp / "Unknown.mlmodelc", "names the scripted model \"never-registered\", which is not registered"},
    };
    for (const auto& c : cases) {
        try {
            Model::load(c.folder);
            ADD_FAILURE() << c.folder << " loaded";
        } catch (const ModelLoadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(ModelTest, CompilesAPackageIntoAFreshTemporaryFolder) {
    const auto registration = registerScriptedModel("add-one", addOneModel());
    const auto package = temp / "models" / "AddOne.mlpackage";
    writeScriptedModelFolder(package, registration.name());

    const auto compiled = Model::compileModel(package);
    EXPECT_EQ(compiled.filename(), "AddOne.mlmodelc");
    EXPECT_EQ(compiled.parent_path().parent_path(), platform::paths::temporaryFolder());
    EXPECT_EQ(testing_support::fileMode(compiled.parent_path()), 0700u);
    const auto again = Model::compileModel(package);
    EXPECT_NE(again, compiled);
    const auto out =
        Model::load(compiled)->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {})}}));
    EXPECT_EQ(values(out.multiArray("y")), (std::vector<float>{1, 1, 1, 1}));

    std::filesystem::create_directories(temp / "Foreign.mlpackage");
    EXPECT_THROW(Model::compileModel(temp / "Foreign.mlpackage"), NoRuntimeError);
    EXPECT_THROW(Model::compileModel(temp / "Missing.mlpackage"), ModelLoadError);
}

TEST_F(ModelTest, RegistrationsEndButLoadedModelsKeepWorking) {
    auto registration =
        std::make_unique<ScriptedModelRegistration>(registerScriptedModel("add-one", addOneModel()));
    EXPECT_THROW(registerScriptedModel("add-one", addOneModel()), Error);
    EXPECT_THROW(registerScriptedModel("two words", addOneModel()), Error);
    EXPECT_THROW(registerScriptedModel("empty", ScriptedModel{}), Error);
    const auto folder = folderFor(*registration, "AddOne.mlmodelc");
    const auto model = Model::load(folder);
    registration.reset();
    EXPECT_THROW(Model::load(folder), ModelLoadError);
    const auto out = model->prediction(DictionaryFeatureProvider({{"x", floats({1, 4}, {})}}));
    EXPECT_EQ(values(out.multiArray("y")), (std::vector<float>{1, 1, 1, 1}));
    const auto again = registerScriptedModel("add-one", addOneModel());
    EXPECT_NO_THROW(Model::load(folder));
}

TEST_F(ModelTest, OtherRegisteredBackEndsLoadTheFoldersTheyAccept) {
    class ConstantBackend : public Backend {
    public:
        std::string_view name() const override { return "constant"; }
        bool canLoad(const std::filesystem::path& folder) const override {
            return std::filesystem::exists(folder / "constant-model");
        }
        std::unique_ptr<ModelProgram> load(const std::filesystem::path&,
                                           const ModelConfiguration&) const override {
            class Program : public ModelProgram {
            public:
                const ModelDescription& description() const override { return description_; }
                const void* stateDomain() const override { return this; }
                FeatureMap predict(const FeatureProvider&, State*) const override {
                    return {{"answer", FeatureValue::fromInt64(42)}};
                }

            private:
                ModelDescription description_;
            };
            return std::make_unique<Program>();
        }
        bool canCompile(const std::filesystem::path&) const override { return false; }
        void compile(const std::filesystem::path&, const std::filesystem::path&) const override {}
    };
    registerBackend(std::make_shared<ConstantBackend>());
    const auto folder = temp / "Constant.mlmodelc";
    std::filesystem::create_directories(folder);
    testing_support::writeFile(folder / "constant-model", "");
    EXPECT_EQ(
        Model::load(folder)->prediction(DictionaryFeatureProvider()).featureValue("answer")->int64Value(),
        42);
}

} // namespace
} // namespace platform::neural
