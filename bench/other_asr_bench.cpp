// The one-pass recognisers on their longest input, with the tiny script sets
// (testing/onnx_models/paraformer_sense_voice.py, whose audio carries the tokens they decode) and with the
// real vocabulary widths and a random encoder layer (the on-request set "paraformer_sense_voice_real_width"):
//   rtf         wall time per audio time (below 1 is faster than real time)
//   x_realtime  its inverse
//   predictionShare  the share of the decoding's wall time spent inside the models' predictions, as the
//   runtime
//                    back end runs them (a lower bound); the goal is at least 0.9
// Paraformer takes 512 feature frames (30.72 s), SenseVoice 1800 (108 s).
//
// Canary: ten minutes of its tiny script set, and of the same set with a real-width projection
// ("canary_real_width").
// Cohere: its log-mel front end over one 35-s window; one real-width decoder layer (written on the first run
// by the on-request generator "decoder_layer_real_width"), a cached step at position 100 against recomputing
// the 101-token prefix, both re-projecting 438 encoder frames as the recogniser's decoder does; and the
// anonymous memory that 10 and 60 minutes of the tiny tone-script set take beyond their input; ten minutes of
// that set decoded whole on one thread, and of the same with the real vocabulary width ("cohere_real_width").
// The multilingual recogniser's token choice over 13,088 logits, plain and with a bias of 100 terms.
#include "bench/bench_support.h"
#include "bench_support.h"
#include "engine/asr/engines/canary_config.h"
#include "engine/asr/engines/canary_manager.h"
#include "engine/asr/engines/cohere_mel_spectrogram.h"
#include "engine/asr/engines/cohere_pipeline.h"
#include "engine/asr/engines/paraformer_manager.h"
#include "engine/asr/engines/sense_voice_manager.h"
#include "engine/asr/multilingual/multilingual_greedy_decoder.h"
#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"
#include "engine/foundation/app_logger.h"
#include "platform/neural/feature_provider.h"
#include "testing/build_paths.h"
#include "testing/canary_script.h"
#include "testing/frame_code_script.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// A token every four frames, cycling through the ids from 3 to `lastId`.
std::vector<float> longestScript(std::size_t frames, int firstId, int lastId) {
    std::vector<testing_support::CodedToken> tokens;
    int id = firstId;
    for (std::size_t frame = 1; frame + 2 < frames; frame += 4) {
        tokens.push_back({id, frame});
        id = id == lastId ? firstId : id + 1;
    }
    return testing_support::frameCodeScript(frames, tokens);
}

std::filesystem::path setFolder(const std::string& which, const std::string& recogniser) {
    if (which == "script")
        return testing_support::onnxTestModel(recogniser == "paraformer" ? "paraformer-large-zh"
                                                                         : "sensevoice-small-zh");
    return std::filesystem::path(testing_support::build_paths::kBenchOnnxModels) /
           "paraformer_sense_voice_real_width" / recogniser;
}

// The models' folders of a set loaded through the timed back end, so that measure() can tell the share of the
// decoding's wall time spent inside their predictions.
std::filesystem::path timed(const std::filesystem::path& set, int threads = 0) {
    static const bench_support::BenchFolder folder;
    static int sets = 0;
    return bench_support::timedSet(set, folder / std::to_string(++sets), threads);
}

template <class Run> void measure(benchmark::State& state, double audioSeconds, Run&& run) {
    double wall = 0;
    double inside = 0;
    for (auto _ : state) {
        bench_support::predictionNanoseconds = 0;
        const auto start = Clock::now();
        run();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        inside += static_cast<double>(bench_support::predictionNanoseconds) * 1e-9;
    }
    bench_support::reportRealTime(state, wall, audioSeconds);
    state.counters["predictionShare"] = inside / wall;
}

void ParaformerLongest(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::ParaformerManager manager(corvenna::ParaformerModels::load(
        timed(setFolder(which, "paraformer")), corvenna::ParaformerPrecision::fp16));
    const auto audio = longestScript(512, 3, 8);
    measure(state, 512 * testing_support::kCodeFrameSeconds, [&] {
        const auto segments = manager.transcribeWithTimestamps(audio);
        benchmark::DoNotOptimize(segments.data());
    });
}
BENCHMARK_CAPTURE(ParaformerLongest, script, std::string("script"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ParaformerLongest, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SenseVoiceLongest(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::SenseVoiceManager manager(
        corvenna::SenseVoiceModels::load(timed(setFolder(which, "sense_voice")),
                                         corvenna::SenseVoiceEncoderPrecision::fp16),
        0, 15);
    const auto audio = longestScript(1800, 13, 16);
    measure(state, 1800 * testing_support::kCodeFrameSeconds, [&] {
        const auto result = manager.transcribeDetailed(audio);
        benchmark::DoNotOptimize(result.text.data());
    });
}
BENCHMARK_CAPTURE(SenseVoiceLongest, script, std::string("script"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SenseVoiceLongest, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Ten minutes of the tiny Canary set's script (testing/onnx_models/canary.py), a token every 0.4 s: 50
// windows of front end, encoder and greedy decoding joined at their overlaps.
void CanaryTenMinutes(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const auto folder =
        which == "script"
            ? testing_support::onnxTestModel("canary-1b-gen2")
            : std::filesystem::path(testing_support::build_paths::kBenchOnnxModels) / "canary_real_width";
    corvenna::CanaryManager manager(
        corvenna::CanaryModels::load(timed(folder), corvenna::CanaryPrecision::int8),
        {corvenna::CanaryConfig::promptEnTranscribePnc.begin(),
         corvenna::CanaryConfig::promptEnTranscribePnc.end()});
    constexpr std::int64_t samples = 600 * 16000;
    std::vector<std::pair<std::int64_t, int>> tokens;
    std::string expected;
    for (std::int64_t frame = 2, i = 0; frame * testing_support::kCanaryFrameSamples < samples;
         frame += 5, ++i) {
        tokens.push_back({frame, 100 + static_cast<int>(i % 500)});
        expected += (i == 0 ? "w" : " w") + std::to_string(tokens.back().second);
    }
    const auto audio = testing_support::canaryScript(samples, tokens);
    if (manager.transcribe(audio) != expected) {
        state.SkipWithError("the script did not decode exactly");
        return;
    }
    measure(state, 600.0, [&] {
        const auto text = manager.transcribe(audio);
        benchmark::DoNotOptimize(text.data());
    });
}
BENCHMARK_CAPTURE(CanaryTenMinutes, script, std::string("script"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CanaryTenMinutes, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void CohereMel35Seconds(benchmark::State& state) {
    const corvenna::CohereMelSpectrogram mel(corvenna::CohereMelSpectrogram::Config::defaults());
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(35 * 16000);
    for (auto& sample : audio)
        sample = noise(random);
    for (auto _ : state) {
        const auto output = mel.compute(audio);
        benchmark::DoNotOptimize(output.mel.data());
    }
}
BENCHMARK(CohereMel35Seconds)->Unit(benchmark::kMillisecond)->UseRealTime();

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

// The two builds of the real-width decoder layer, written on the first run.
std::filesystem::path decoderLayerModels() {
    const std::filesystem::path out = testing_support::build_paths::kDecoderLayerBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "decoder_layer_real_width", "real-width decoder layer");
    return out / "decoder_layer_real_width";
}

MultiArrayPtr randomArray(platform::neural::Shape shape, unsigned seed) {
    auto array = MultiArray::make(std::move(shape), ElementType::Float32);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    float* values = array->data<float>();
    for (std::int64_t i = 0; i < array->count(); ++i)
        values[i] = normal(random);
    return array;
}

// Positions [0, count) of dimension 2 of a [1, heads, positions, width] array, copied.
MultiArrayPtr leadingPositions(const MultiArray& source, std::int64_t count) {
    const auto& shape = source.shape();
    auto result = MultiArray::make({1, shape[1], count, shape[3]}, ElementType::Float32);
    for (std::int64_t h = 0; h < shape[1]; ++h)
        for (std::int64_t p = 0; p < count; ++p)
            for (std::int64_t d = 0; d < shape[3]; ++d)
                result->setValueAt({0, h, p, d}, source.valueAt({0, h, p, d}));
    return result;
}

void CohereDecoderLayerCachedStepVsPrefix(benchmark::State& state) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    const auto folder = decoderLayerModels();
    const auto cached = platform::neural::Model::load(folder / "cached_step", configuration);
    const auto recompute = platform::neural::Model::load(folder / "prefix_recompute", configuration);
    constexpr std::int64_t position = 100;
    const auto prefix = randomArray({1, position + 1, 1024}, 5);
    const auto encoder = randomArray({1, 438, 1280}, 6);
    const DictionaryFeatureProvider prefixInputs({{"hidden", prefix}, {"encoder_hidden_states", encoder}});
    const auto full = recompute->prediction(prefixInputs);
    auto step = MultiArray::make({1, 1, 1024}, ElementType::Float32);
    for (std::int64_t d = 0; d < 1024; ++d)
        step->setValueAt({0, 0, d}, prefix->valueAt({0, position, d}));
    const DictionaryFeatureProvider stepInputs(
        {{"hidden", step},
         {"k_cache", leadingPositions(*full.multiArray("keys"), position)},
         {"v_cache", leadingPositions(*full.multiArray("values"), position)},
         {"encoder_hidden_states", encoder}});
    // Same weights, same answer: the cached step's output is the prefix's last row.
    const auto stepOutput = cached->prediction(stepInputs).multiArray("output");
    const auto fullOutput = full.multiArray("output");
    double largest = 0;
    for (std::int64_t d = 0; d < 1024; ++d)
        largest = std::max(largest,
                           std::abs(stepOutput->valueAt({0, 0, d}) - fullOutput->valueAt({0, position, d})));
    if (largest > 1e-3) {
        state.SkipWithError("the cached step and the prefix disagree");
        return;
    }
    double cachedSeconds = 0;
    double recomputeSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(cached->prediction(stepInputs).multiArray("output"));
        cachedSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(recompute->prediction(prefixInputs).multiArray("output"));
        recomputeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["cached_ms"] = cachedSeconds / iterations * 1000;
    state.counters["recompute_ms"] = recomputeSeconds / iterations * 1000;
    state.counters["recompute_per_cached"] = recomputeSeconds / cachedSeconds;
}
BENCHMARK(CohereDecoderLayerCachedStepVsPrefix)->Unit(benchmark::kMillisecond)->UseRealTime();

// A token every 480 ms (codes 14-31, five silent frames between), as the tiny tone-script set reads them.
testing_support::StreamingToneScript toneScript(int minutes) {
    const std::int64_t frames = static_cast<std::int64_t>(minutes) * 750;
    testing_support::StreamingToneScript script(frames, 0.001, 5);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> code(14, 31);
    std::vector<int> codes(static_cast<std::size_t>((frames - 4) / 6));
    for (int& c : codes)
        c = code(random);
    script.sentence(2, codes, 5);
    return script;
}

void CohereLongAudioMemory(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const corvenna::CoherePipeline pipeline(
        std::make_shared<corvenna::CohereMelSpectrogram>(corvenna::CohereMelSpectrogram::Config::defaults()));
    const auto models = corvenna::CoherePipeline::loadModels(
        testing_support::onnxTestModel("cohere_tones"), testing_support::onnxTestModel("cohere"),
        testing_support::onnxTestModel("cohere"), corvenna::CoherePipeline::DecoderVariant::v2,
        platform::neural::ComputeUnits::cpuOnly);
    const auto beyondInput = [&](int minutes) {
        const auto script = toneScript(minutes);
        bench_support::PeakMemory memory;
        const auto result = pipeline.transcribeLong(
            script.samples(), models, corvenna::CohereAsrConfig::Language::english, 100, 1.0f, 0);
        benchmark::DoNotOptimize(result.tokenIds.data());
        if (result.tokenIds.size() != script.expectedTokens.size())
            throw std::runtime_error("the tone script did not decode whole");
        return memory.beyondStartMB();
    };
    // The runtime's arenas and the first windows' buffers grow once, on a first short run.
    beyondInput(1);
    double ten = 0;
    double sixty = 0;
    for (auto _ : state) {
        ten = beyondInput(10);
        sixty = beyondInput(60);
    }
    state.counters["10 min MB"] = ten;
    state.counters["60 min MB"] = sixty;
    state.counters["60 - 10 min MB"] = sixty - ten;
}
BENCHMARK(CohereLongAudioMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Ten minutes of the tone script decoded whole, each model on one thread: the tiny tone-script set, and the
// same with the real vocabulary width and a random output layer ("cohere_real_width").
void CohereTenMinutes(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const corvenna::CoherePipeline pipeline(
        std::make_shared<corvenna::CohereMelSpectrogram>(corvenna::CohereMelSpectrogram::Config::defaults()));
    const auto realWidth =
        std::filesystem::path(testing_support::build_paths::kBenchOnnxModels) / "cohere_real_width";
    const auto encoder =
        timed(which == "script" ? testing_support::onnxTestModel("cohere_tones") : realWidth, 1);
    const auto decoder = timed(which == "script" ? testing_support::onnxTestModel("cohere") : realWidth, 1);
    const auto models = corvenna::CoherePipeline::loadModels(encoder, decoder, decoder,
                                                             corvenna::CoherePipeline::DecoderVariant::v2,
                                                             platform::neural::ComputeUnits::cpuOnly);
    const auto script = toneScript(10);
    const auto decode = [&] {
        return pipeline.transcribeLong(script.samples(), models, corvenna::CohereAsrConfig::Language::english,
                                       100, 1.0f, 0);
    };
    // The set carries tone code c as the token c + 100.
    const auto ids = decode().tokenIds;
    bool exact = ids.size() == script.expectedTokens.size();
    for (std::size_t i = 0; exact && i < ids.size(); ++i)
        exact = ids[i] == script.expectedTokens[i] + 100;
    if (!exact) {
        state.SkipWithError("the tone script did not decode exactly");
        return;
    }
    measure(state, 600.0, [&] {
        const auto result = decode();
        benchmark::DoNotOptimize(result.tokenIds.data());
    });
}
BENCHMARK_CAPTURE(CohereTenMinutes, script, std::string("script"))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(CohereTenMinutes, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The token choice of one decoding step over 13,088 logits, as the decoder makes it: the first largest, then
// (with terms) the vocabulary bias's candidates against it, the logits read in place.
void MultilingualSelectToken(benchmark::State& state) {
    constexpr std::int64_t vocabulary = 13088;
    const auto logits = randomArray({1, 1, 1, vocabulary}, 9);
    std::unordered_map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < vocabulary; ++id)
        pieces.emplace(id, "\u2581w" + std::to_string(id));
    std::vector<corvenna::NemotronVocabularyBias::Term> terms;
    for (std::int64_t t = 0; t < state.range(0); ++t)
        terms.push_back({"w" + std::to_string(37 * t + 11) + " w" + std::to_string(53 * t + 7), std::nullopt,
                         std::nullopt});
    const auto bias = terms.empty() ? nullptr : corvenna::NemotronVocabularyBias::make(terms, pieces);
    const std::int64_t blank = vocabulary - 1;
    for (auto _ : state) {
        const auto token = corvenna::MultilingualGreedyDecoder::selectToken(*logits, bias.get(),
                                                                            static_cast<std::int32_t>(blank));
        benchmark::DoNotOptimize(token);
    }
}
BENCHMARK(MultilingualSelectToken)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
