#include "platform/host.h"
#include "platform/log_sinks.h"
#include "platform/neural/model.h"
#include "platform/neural/onnx/onnx_backend.h"
#include "platform/paths.h"
#include "testing/multi_array_values.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <sstream>
#include <vector>

namespace platform::neural {
namespace {

using testing_support::onnxTestModel;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::valuesOf;
using testing_support::writeFile;

class OnnxBackendTest : public ::testing::Test {
protected:
    TempDir temp;
    ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};

    // A copy of a generated model folder, to change.
    std::filesystem::path copyOfModel(std::string_view name, std::string_view as) {
        const auto folder = temp / as;
        std::filesystem::copy(onnxTestModel(name), folder, std::filesystem::copy_options::recursive);
        return folder;
    }
};

// Threads of this process now, not counting those on their way out. The runtime starts a thread of its own
// when first used, so the tests that count load a model first. A joined thread stays listed under
// /proc/self/task until the kernel has finished its exit, which a loaded machine can put off past the next
// count; from the join on it is marked as exiting (PF_EXITING in the flags of its stat).
std::size_t threadCount() {
    constexpr unsigned long exiting = 0x4;
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stream(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // After the name in parentheses (which may hold spaces or parentheses): state, ppid, pgrp, session,
        // tty_nr, tpgid, flags.
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue; // gone since it was listed
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string skipped;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skipped;
        if (fields >> flags && (flags & exiting) == 0)
            ++count;
    }
    return count;
}

template <class Error> std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

// Writes the file, making its folder first.
void writeInFolder(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(OnnxBackendTest, LoadsFoldersWithAModelFileOrOneFilePerFunction) {
    const OnnxBackend backend;
    EXPECT_TRUE(backend.canLoad(onnxTestModel("tiny")));
    EXPECT_TRUE(backend.canLoad(onnxTestModel("two_functions")));
    EXPECT_TRUE(backend.canCompile(onnxTestModel("tiny")));
    std::filesystem::create_directories(temp / "empty");
    writeInFolder(temp / "description-only" / "model.json", "{}");
    std::filesystem::create_directories(temp / "folder-named-onnx" / "model.onnx");
    for (const char* folder : {"empty", "description-only", "folder-named-onnx", "missing"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(backend.canLoad(temp / folder));
        EXPECT_FALSE(isOnnxModelFolder(temp / folder));
    }
    const auto model = Model::load(onnxTestModel("tiny"));
    EXPECT_EQ(model->folder(), onnxTestModel("tiny"));
    EXPECT_EQ(registeredBackends().at(0)->name(), "onnx");
}

TEST_F(OnnxBackendTest, DescribesEveryFeatureWithItsTypeAndShapeAndTheModelsMetadata) {
    const auto description = Model::load(onnxTestModel("element_types"))->description();
    std::vector<std::pair<std::string, ElementType>> arrays;
    for (const auto& input : description.inputs) {
        if (input.multiArrayConstraint) {
            arrays.emplace_back(input.name, input.multiArrayConstraint->dataType);
            EXPECT_EQ(input.multiArrayConstraint->shape, (Shape{2, 3}));
            EXPECT_TRUE(input.multiArrayConstraint->dimensionRanges.empty());
        }
    }
    EXPECT_EQ(arrays, (std::vector<std::pair<std::string, ElementType>>{{"x_f16", ElementType::Float16},
                                                                        {"x_f32", ElementType::Float32},
                                                                        {"x_f64", ElementType::Float64},
                                                                        {"x_i32", ElementType::Int32},
                                                                        {"x_i64", ElementType::Int32}}));
    ASSERT_EQ(description.inputs.size(), 7U);
    EXPECT_EQ(description.inputs[5].name, "count");
    EXPECT_EQ(description.inputs[5].type, FeatureType::Int64);
    EXPECT_EQ(description.inputs[6].name, "gain");
    EXPECT_EQ(description.inputs[6].type, FeatureType::Double);
    ASSERT_EQ(description.outputs.size(), 7U);
    EXPECT_EQ(description.outputs[4].name, "y_i64");
    EXPECT_EQ(description.outputs[4].multiArrayConstraint->dataType, ElementType::Int32);
    EXPECT_TRUE(description.states.empty());
    const std::map<std::string, std::string, std::less<>> metadata{{"hop_length", "160"},
                                                                   {"sample_rate", "16000"}};
    EXPECT_EQ(description.creatorDefinedMetadata, metadata);
    EXPECT_EQ(Model::load(onnxTestModel("tiny"))->description().creatorDefinedMetadata, std::nullopt);
}

TEST_F(OnnxBackendTest, DescribesDynamicAxesAndTheShapesModelJsonDeclares) {
    struct Case {
        std::string model;
        MultiArrayConstraint input;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases{
        {"dynamic_axis", {{1, 1}, ElementType::Float32, {}, {{1, 1}, {0, -1}}}, {"y", "total"}},
        {"ranged_shapes", {{1, 512}, ElementType::Float32, {}, {{1, 1}, {256, 1024}}}, {"total", "y"}},
        {"enumerated_shapes", {{1, 256}, ElementType::Float32, {{1, 256}, {1, 512}}, {}}, {"y", "total"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const auto description = Model::load(onnxTestModel(c.model))->description();
        ASSERT_EQ(description.inputs.size(), 1U);
        const auto& x = *description.inputs[0].multiArrayConstraint;
        EXPECT_EQ(x.shape, c.input.shape);
        EXPECT_EQ(x.enumeratedShapes, c.input.enumeratedShapes);
        EXPECT_EQ(x.dimensionRanges, c.input.dimensionRanges);
        std::vector<std::string> outputs;
        for (const auto& output : description.outputs)
            outputs.push_back(output.name);
        EXPECT_EQ(outputs, c.outputs);
    }
}

TEST_F(OnnxBackendTest, DescribesStatesApartFromInputsAndOutputs) {
    const auto description = Model::load(onnxTestModel("stateful"))->description();
    ASSERT_EQ(description.inputs.size(), 1U);
    EXPECT_EQ(description.inputs[0].name, "x");
    ASSERT_EQ(description.outputs.size(), 1U);
    EXPECT_EQ(description.outputs[0].name, "y");
    ASSERT_EQ(description.states.size(), 2U);
    EXPECT_EQ(description.states[0].name, "h");
    EXPECT_EQ(description.states[0].type, FeatureType::State);
    EXPECT_EQ(description.states[0].multiArrayConstraint->shape, (Shape{1, 1}));
    EXPECT_EQ(description.states[1].name, "n");
    EXPECT_EQ(description.states[1].multiArrayConstraint->dataType, ElementType::Int32);

    const auto positional = Model::load(onnxTestModel("cache_positional"))->description();
    ASSERT_EQ(positional.states.size(), 1U);
    EXPECT_EQ(positional.states[0].multiArrayConstraint->shape, (Shape{1, 8, 4}));
    ASSERT_EQ(positional.inputs.size(), 2U);
    EXPECT_EQ(positional.inputs[1].name, "cur_len");
    EXPECT_EQ(positional.outputs.size(), 1U);
}

TEST_F(OnnxBackendTest, LoadsTheFunctionTheConfigurationNames) {
    const auto folder = onnxTestModel("two_functions");
    struct Case {
        std::optional<std::string> function;
        std::string firstInput;
    };
    for (const Case& c : {Case{std::nullopt, "x"}, Case{"encode", "x"}, Case{"decode", "y"}}) {
        SCOPED_TRACE(c.function.value_or("default"));
        const auto model = Model::load(folder, {.functionName = c.function});
        EXPECT_EQ(model->description().inputs.at(0).name, c.firstInput);
        EXPECT_EQ(model->description().states.at(0).name, "memory");
    }
    for (const std::string function : {"transcribe", "../tiny/model", ".hidden", ""}) {
        SCOPED_TRACE(function);
        EXPECT_EQ(messageOf<ModelLoadError>([&] { Model::load(folder, {.functionName = function}); }),
                  "The model in \"" + folder.string() + "\" has no function named \"" + function + "\"");
    }
    EXPECT_NO_THROW(Model::load(onnxTestModel("tiny"), {.functionName = "main"}));

    const auto several = copyOfModel("two_functions", "several");
    std::filesystem::remove(several / "model.json");
    EXPECT_EQ(messageOf<ModelLoadError>([&] { Model::load(several); }),
              "The model in \"" + several.string() +
                  "\" has several functions; the configuration must name one");
}

TEST_F(OnnxBackendTest, DamagedOrUnrunnableModelsBecomeTheLayersErrors) {
    const auto truncated = copyOfModel("mlp", "truncated");
    const std::string bytes = readFile(truncated / "model.onnx");
    writeFile(truncated / "model.onnx", bytes.substr(0, bytes.size() / 3));
    const auto garbage = temp / "garbage";
    writeInFolder(garbage / "model.onnx", "this is not a model");
    const auto empty = temp / "empty-file";
    writeInFolder(empty / "model.onnx", "");

    for (const auto& folder : {truncated, garbage, empty}) {
        SCOPED_TRACE(folder.filename().string());
        const auto message = messageOf<ModelLoadError>([&] { Model::load(folder); });
        EXPECT_TRUE(
            contains(message, "Could not load the model \"model.onnx\" in \"" + folder.string() + "\": "))
            << message;
    }
    EXPECT_TRUE(
        contains(messageOf<ModelLoadError>([&] { Model::load(truncated); }), "Protobuf parsing failed"));

    const auto boolean = onnxTestModel("bool_input");
    EXPECT_EQ(messageOf<NoRuntimeError>([&] { Model::load(boolean); }),
              "No runtime on this system can run the model in \"" + boolean.string() +
                  "\". Its input \"x\" holds bool elements, which the layer's arrays cannot hold.");
    const auto unknown = onnxTestModel("unknown_operator");
    const auto message = messageOf<NoRuntimeError>([&] { Model::load(unknown); });
    EXPECT_TRUE(contains(message, "No runtime on this system can run the model in \"" + unknown.string() +
                                      "\". ONNX Runtime says: "))
        << message;
    EXPECT_TRUE(contains(message, "Frobnicate")) << message;
}

TEST_F(OnnxBackendTest, ModelJsonThatDoesNotFitTheModelIsRefused) {
    struct Case {
        std::string name;
        std::string model;
        std::string json;
        std::string expected; // after "\"<folder>/model.json\" "
    };
    const std::vector<Case> cases{
        {"not JSON", "tiny", "{states", "is not a valid model description: "},
        {"wrong kind", "tiny", R"({"states": {"h": 1}})",
         "is not a valid model description: Invalid value at states: expected an array."},
        {"bad range", "tiny", R"({"shapes": {"x": {"ranges": [[1, 1], [9, 2]]}}})",
         "is not a valid model description: Invalid value at shapes.x.ranges[1]: expected [minimum, maximum] "
         "with 0 <= "
         "minimum <= maximum, or maximum -1 for no limit."},
        {"unknown output", "tiny", R"({"outputs": ["logits"]})",
         "lists the output \"logits\", which the function does not give"},
        {"shape of another rank", "tiny", R"({"shapes": {"x": {"shape": [16]}}})",
         "gives \"x\" shapes of another rank than the model's [1, 16]"},
        {"state of open size", "dynamic_axis", R"({"states": [{"name": "x", "output": "y"}]})",
         "gives no shape for the state \"x\", whose size the model leaves open"},
        {"state shape the model does not take", "stateful",
         R"({"states": [{"name": "h", "output": "hn", "shape": [1, 2]}]})",
         "gives the state \"h\" the shape [1, 2], which does not fit \"h\" [1, 1]"},
        {"state twice", "stateful",
         R"({"states": [{"name": "h", "output": "hn"}, {"name": "h", "output": "hn"}]})",
         "declares the state \"h\" twice"},
        {"position that is no input", "cache_positional",
         R"({"states": [{"name": "cache", "output": "cache_new", "update": {"axis": 1, "position": "step"}}]})",
         "names \"step\" as the position of the state \"cache\", but it is not an input of the function"},
        {"axis the state lacks", "cache_positional",
         R"({"states": [{"name": "cache", "output": "cache_new", "update": {"axis": 3, "position": "cur_len"}}]})",
         "updates the state \"cache\" along axis 3, which its shape [1, 8, 4] does not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = copyOfModel(c.model, c.name);
        writeFile(folder / "model.json", c.json);
        const auto message = messageOf<ModelLoadError>([&] { Model::load(folder); });
        EXPECT_TRUE(contains(message, "\"" + (folder / "model.json").string() + "\" " + c.expected))
            << message;
    }
}

TEST_F(OnnxBackendTest, ComputesOnTheConfiguredThreadsAndNoMoreThanTheProcessorsAllowed) {
    const unsigned usable = host::usableProcessorCount();
    if (usable < 2)
        GTEST_SKIP() << "one processor: a session computes on the calling thread alone";
    Model::load(onnxTestModel("tiny"));
    // A session's pool has one thread fewer than its count: the calling thread computes too.
    const auto extraThreads = [](ModelConfiguration configuration) {
        const auto before = threadCount();
        const auto model = Model::load(onnxTestModel("mlp"), configuration);
        return threadCount() - before;
    };
    EXPECT_EQ(extraThreads({.threadCount = 1}), 0U);
    EXPECT_EQ(extraThreads({.threadCount = 2}), 1U);
    EXPECT_EQ(extraThreads({.threadCount = 0}), usable - 1);
    EXPECT_EQ(extraThreads({.threadCount = static_cast<int>(usable) + 5}), usable - 1);
    EXPECT_EQ(messageOf<ModelLoadError>([] { Model::load(onnxTestModel("tiny"), {.threadCount = -1}); }),
              "A model's thread count must be 0 (as many as the processors) or more, not -1");
}

TEST_F(OnnxBackendTest, AFailedLoadLeavesNoSessionBehind) {
    if (host::usableProcessorCount() < 2)
        GTEST_SKIP() << "one processor: sessions start no threads to count";
    Model::load(onnxTestModel("tiny"));
    const auto before = threadCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(Model::load(onnxTestModel("bool_input"), {.threadCount = 2}), NoRuntimeError);
        const auto broken = copyOfModel("stateful", "broken-" + std::to_string(i));
        writeFile(broken / "model.json", R"({"outputs": ["nothing"]})");
        EXPECT_THROW(Model::load(broken, {.threadCount = 2}), ModelLoadError);
    }
    EXPECT_EQ(threadCount(), before);
}

TEST_F(OnnxBackendTest, OtherComputeUnitsFallBackToTheProcessorWithALogLine) {
    std::mutex mutex;
    std::vector<std::string> lines;
    log_sinks::ScopedSystemLogSink sink([&](const log_sinks::SystemLogEntry& entry) {
        std::lock_guard lock(mutex);
        if (entry.category == "ONNXRuntime")
            lines.push_back(entry.message);
    });
    const auto folder = onnxTestModel("tiny");
    Model::load(folder, {.computeUnits = ComputeUnits::cpuOnly});
    EXPECT_TRUE(lines.empty());
    const auto model = Model::load(folder, {.computeUnits = ComputeUnits::cpuAndNeuralEngine});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"The model in \"" + folder.string() +
                                        "\" asks for the compute units cpuAndNeuralEngine; it runs on the "
                                        "processor, the only one here"}));
    const auto x = MultiArray::make({1, 16}, ElementType::Float32);
    EXPECT_EQ(valuesOf(*model->prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y")),
              std::vector<double>(16, 1.0));
}

TEST_F(OnnxBackendTest, CompilingAPackageWritesTheOptimisedModelThatLoadsAndComputesTheSame) {
    const auto package = copyOfModel("mlp", "Mlp.mlpackage");
    writeFile(package / "model.json", R"({"outputs": ["y"]})");
    const auto compiled = Model::compileModel(package);
    EXPECT_EQ(compiled.filename(), "Mlp.mlmodelc");
    EXPECT_EQ(readFile(compiled / "model.json"), R"({"outputs": ["y"]})");
    // The runtime's own rewrite of the graph (the matrix product and its bias are fused), not a copy.
    EXPECT_NE(readFile(compiled / "model.onnx"), readFile(package / "model.onnx"));

    const auto x = MultiArray::make({2, 64}, ElementType::Float32);
    for (std::int64_t i = 0; i < x->count(); ++i)
        x->setValue(i, std::sin(0.1 * static_cast<double>(i)));
    const auto original =
        Model::load(package)->prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y");
    const auto optimised =
        Model::load(compiled)->prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y");
    const auto expected = valuesOf(*original);
    const auto actual = valuesOf(*optimised);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;

    const auto functions = Model::compileModel(copyOfModel("two_functions", "Two.mlpackage"));
    EXPECT_TRUE(std::filesystem::is_regular_file(functions / "encode.onnx"));
    EXPECT_TRUE(std::filesystem::is_regular_file(functions / "decode.onnx"));
    EXPECT_EQ(Model::load(functions, {.functionName = "decode"})->description().inputs.at(0).name, "y");
}

TEST_F(OnnxBackendTest, ABrokenPackageDoesNotCompile) {
    const auto package = copyOfModel("mlp", "Broken.mlpackage");
    const std::string bytes = readFile(package / "model.onnx");
    writeFile(package / "model.onnx", bytes.substr(0, 100));
    const auto message = messageOf<ModelLoadError>([&] { Model::compileModel(package); });
    EXPECT_TRUE(contains(message, "Could not load the model \"model.onnx\" in \"" + package.string() + "\""))
        << message;
    EXPECT_THROW(Model::compileModel(temp / "Missing.mlpackage"), ModelLoadError);
    // The folder made for the failed compilation is gone.
    EXPECT_TRUE(std::filesystem::is_empty(platform::paths::temporaryFolder()));
}

// Silero's voice-activity model on its real weights: 512-sample windows at 16 kHz with its recurrent state
// carried between them.
class SileroVad : public OnnxBackendTest {
protected:
    static constexpr std::int64_t window = 512;
    static constexpr int rate = 16000;

    std::shared_ptr<Model> loadModel() {
        const auto folder = temp / "silero_vad.mlmodelc";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(testing_support::realTestModel("silero_vad.onnx"), folder / "model.onnx");
        writeFile(folder / "model.json", R"({"states": [
            {"name": "h", "input": "h", "output": "hn", "shape": [2, 1, 64]},
            {"name": "c", "input": "c", "output": "cn", "shape": [2, 1, 64]}]})");
        return Model::load(folder, {.threadCount = 1});
    }

    // 16 kHz mono samples of a file sox reads.
    static std::vector<float> samplesOf(const std::filesystem::path& file) {
        const std::string raw =
            audio::test_media::run({"sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32",
                                    "-r", "16000", "-c", "1", "-"});
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        return samples;
    }

    // The speech probability of each whole window.
    static std::vector<double> probabilities(const Model& model, const std::vector<float>& samples) {
        const auto state = model.makeState();
        const auto input = MultiArray::make({1, window}, ElementType::Float32);
        std::vector<double> scores;
        for (std::size_t start = 0; start + window <= samples.size(); start += window) {
            std::memcpy(input->data<float>(), samples.data() + start, window * sizeof(float));
            const auto result = model.prediction(
                DictionaryFeatureProvider({{"input", input}, {"sr", FeatureValue::fromInt64(rate)}}), *state);
            scores.push_back(result.multiArray("output")->value(0));
        }
        return scores;
    }
};

TEST_F(SileroVad, ScoresSpeechHighAndSilenceLowAndFindsTheBoundaries) {
    const auto model = loadModel();
    ASSERT_EQ(model->description().states.size(), 2U);

    using audio::test_media::run;
    const auto speech = temp / "speech.wav";
    const auto silence = temp / "silence.wav";
    const auto both = temp / "silence-speech-silence.wav";
    run({"espeak-ng", "-v", "en-us", "-s", "150", "-w", (temp / "spoken.wav").string(),
         "The quick brown fox jumps over the lazy dog while the morning rain keeps falling on the roof"});
    run({"sox", (temp / "spoken.wav").string(), "-r", "16000", "-c", "1", "-b", "16", speech.string()});
    run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", silence.string(), "trim", "0", "2"});
    run({"sox", silence.string(), speech.string(), silence.string(), both.string()});

    const auto samples = samplesOf(both);
    const auto scores = probabilities(*model, samples);
    const auto loud = [](float sample) { return std::fabs(sample) > 0.02f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud) - samples.begin();
    const auto last = samples.rend() - std::find_if(samples.rbegin(), samples.rend(), loud) - 1;
    const auto onsetWindow = first / window;
    const auto offsetWindow = last / window;
    ASSERT_GT(onsetWindow, 40);
    ASSERT_LT(offsetWindow + 40, static_cast<std::int64_t>(scores.size()));

    const auto isSpeech = [](double score) { return score >= 0.5; };
    const auto detectedOnset = std::find_if(scores.begin(), scores.end(), isSpeech) - scores.begin();
    const auto detectedOffset = scores.rend() - std::find_if(scores.rbegin(), scores.rend(), isSpeech) - 1;
    EXPECT_LE(std::abs(detectedOnset - onsetWindow), 2) << "speech starts in window " << onsetWindow;
    EXPECT_LE(std::abs(detectedOffset - offsetWindow), 2) << "speech ends in window " << offsetWindow;

    std::vector<double> silent(scores.begin(), scores.begin() + onsetWindow - 2);
    silent.insert(silent.end(), scores.begin() + offsetWindow + 3, scores.end());
    EXPECT_LT(*std::max_element(silent.begin(), silent.end()), 0.1);
    std::vector<double> spoken(scores.begin() + onsetWindow + 2, scores.begin() + offsetWindow - 1);
    std::sort(spoken.begin(), spoken.end());
    EXPECT_GT(spoken[spoken.size() / 2], 0.9) << "median over " << spoken.size() << " speech windows";
    EXPECT_GT(static_cast<double>(std::count_if(spoken.begin(), spoken.end(), isSpeech)) / spoken.size(),
              0.8);
}

} // namespace
} // namespace platform::neural
