#include "engine/foundation/audio_converter.h"
#include "engine/voice/vad_manager.h"
#include "testing/spoken_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureValue;
using platform::neural::Model;
using platform::neural::MultiArray;
using testing_support::SpokenSpan;

// Real speech through the detector's model: the published Silero graph behind the detector's interface.
class SileroSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testing_support::TempDir>();
        const char* texts[] = {"Please turn on the lights in the kitchen", "and close the window",
                               "What time is the meeting tomorrow", "Send the report to the whole team"};
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            phrases_.push_back(
                testing_support::spokenPhrase(folder_->path(), texts[i], "phrase" + std::to_string(i)));
        }
        model_ = Model::load(
            testing_support::onnxTestModel("voice-activity/silero-vad-unified-256ms-v6.2.1.mlmodelc"),
            {.threadCount = 1});
    }
    static void TearDownTestSuite() {
        phrases_.clear();
        model_.reset();
        folder_.reset();
    }

    // The phrases with gaps of 0.5, 1.5 and 2 s: the first two make one group, since 0.5 s is shorter than
    // the minimum silence.
    static testing_support::SpokenScript groupsScript() {
        return testing_support::layOutScript(phrases_, 1.0, {0.5, 1.5, 2.0, 1.5});
    }
    static std::vector<SpokenSpan> groupsTruth(const testing_support::SpokenScript& script) {
        return {{script.phrases[0].start, script.phrases[1].end}, script.phrases[2], script.phrases[3]};
    }

    // Over 20 s of speech: twelve phrases with 0.3-s pauses, never long enough to end speech.
    static testing_support::SpokenScript longScript() {
        std::vector<std::vector<float>> many;
        for (std::size_t i = 0; i < 12; ++i)
            many.push_back(phrases_[i % phrases_.size()]);
        return testing_support::layOutScript(many, 1.0, std::vector<double>(12, 0.3));
    }

    static void expectSegmentsNear(const std::vector<VadSegment>& segments,
                                   const std::vector<SpokenSpan>& truth, const std::string& where) {
        ASSERT_EQ(segments.size(), truth.size()) << where;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_NEAR(segments[i].startTime, truth[i].start, 0.4) << where << " segment " << i;
            EXPECT_NEAR(segments[i].endTime, truth[i].end, 0.4) << where << " segment " << i;
        }
    }

    // No segment over 14 s; where one segment ends and the next begins, the speech paused.
    static void expectSplitInPauses(const std::vector<VadSegment>& segments,
                                    const testing_support::SpokenScript& script, const std::string& where) {
        ASSERT_GE(segments.size(), 2U) << where;
        EXPECT_NEAR(segments.front().startTime, script.phrases.front().start, 0.4) << where;
        EXPECT_NEAR(segments.back().endTime, script.phrases.back().end, 0.4) << where;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_LE(segments[i].duration(), 14.0) << where << " segment " << i;
            if (i + 1 == segments.size())
                break;
            const double cut = segments[i].endTime;
            const bool inPause =
                std::any_of(script.phrases.begin(), script.phrases.end() - 1, [&](const SpokenSpan& phrase) {
                    const auto next = &phrase + 1;
                    return cut >= phrase.end && cut <= next->start;
                });
            EXPECT_TRUE(inPause) << where << " segment " << i << " ends at " << cut;
            EXPECT_LE(segments[i].endTime, segments[i + 1].startTime) << where;
        }
    }

    // The script written to a 16-bit stereo WAV file at the rate, and read back by the converter.
    static std::filesystem::path fileOf(const testing_support::SpokenScript& script, const std::string& name,
                                        const std::string& rate) {
        const auto raw = folder_->path() / (name + ".f32");
        testing_support::writeFile(raw, std::string_view(reinterpret_cast<const char*>(script.samples.data()),
                                                         script.samples.size() * sizeof(float)));
        const auto file = folder_->path() / (name + "-" + rate + ".wav");
        platform::audio::test_media::run({"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r",
                                          "16000", "-c", "1", raw.string(), "-r", rate, "-c", "2", "-b", "16",
                                          file.string()});
        return file;
    }

    static std::unique_ptr<testing_support::TempDir> folder_;
    static std::vector<std::vector<float>> phrases_;
    static std::shared_ptr<Model> model_;
};

std::unique_ptr<testing_support::TempDir> SileroSpeech::folder_;
std::vector<std::vector<float>> SileroSpeech::phrases_;
std::shared_ptr<Model> SileroSpeech::model_;

TEST_F(SileroSpeech, OneSegmentPerPhraseGroup) {
    VadManager manager(VadConfig::defaults(), model_);
    const auto script = groupsScript();
    expectSegmentsNear(manager.segmentSpeech(script.samples), groupsTruth(script), "samples");

    const auto pieces = manager.segmentSpeechAudio(script.samples);
    ASSERT_EQ(pieces.size(), 3U);
    const auto segments = manager.segmentSpeech(script.samples);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto start = static_cast<std::size_t>(segments[i].startSample(16000));
        EXPECT_EQ(pieces[i].size(), static_cast<std::size_t>(segments[i].endSample(16000)) - start);
        EXPECT_TRUE(std::equal(pieces[i].begin(), pieces[i].end(),
                               script.samples.begin() + static_cast<long>(start)));
    }
}

TEST_F(SileroSpeech, LongSpeechIsSplitInsideItsPauses) {
    VadManager manager(VadConfig::defaults(), model_);
    const auto script = longScript();
    expectSplitInPauses(manager.segmentSpeech(script.samples), script, "samples");
}

TEST_F(SileroSpeech, StreamingInBlocksGivesTheBatchEdges) {
    VadManager manager(VadConfig::defaults(), model_);
    const auto script = groupsScript();
    const auto segments = manager.segmentSpeech(script.samples);
    std::vector<VadStreamEvent> events;
    VadStreamState state = VadManager::makeStreamState();
    for (std::size_t start = 0; start < script.samples.size(); start += 4096) {
        const auto piece = std::span(script.samples)
                               .subspan(start, std::min<std::size_t>(4096, script.samples.size() - start));
        const auto result =
            manager.processStreamingChunk(piece, state, VadSegmentationConfig::defaults(), true, 3);
        state = result.state;
        if (result.event)
            events.push_back(*result.event);
    }
    ASSERT_EQ(events.size(), 2 * segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_TRUE(events[2 * i].isStart());
        EXPECT_TRUE(events[2 * i + 1].isEnd());
        EXPECT_EQ(static_cast<double>(events[2 * i].sampleIndex) / 16000, segments[i].startTime) << i;
        EXPECT_EQ(static_cast<double>(events[2 * i + 1].sampleIndex) / 16000, segments[i].endTime) << i;
        EXPECT_NEAR(*events[2 * i].time, segments[i].startTime, 0.0005);
    }
}

TEST_F(SileroSpeech, FilesOfOtherRatesAndChannelsAreConverted) {
    const auto groups = groupsScript();
    const auto long_ = longScript();
    VadManager manager(VadConfig::defaults(), model_);
    for (const std::string rate : {"8000", "22050", "48000"}) {
        const auto file = fileOf(groups, "groups", rate);
        const auto converted = AudioConverter().resampleAudioFile(file);
        const auto results = manager.process(file);
        EXPECT_EQ(results.size(), (converted.size() + 4095) / 4096) << rate;
        const auto segments = manager.segmentSpeech(converted);
        expectSegmentsNear(segments, groupsTruth(groups), rate + " Hz stereo");
        EXPECT_EQ(manager.segmentSpeech(results, static_cast<std::int64_t>(converted.size())), segments)
            << rate;
        expectSplitInPauses(
            manager.segmentSpeech(AudioConverter().resampleAudioFile(fileOf(long_, "long", rate))), long_,
            rate + " Hz stereo");
    }
}

// The published model called window by window, its state carried from window to window: the detector's
// block probability is the largest of its eight windows, and the block's new state is the last window's.
TEST_F(SileroSpeech, TheInterfaceMatchesThePublishedModelWindowByWindow) {
    const auto published =
        Model::load(testing_support::onnxTestModel("silero_published"), {.threadCount = 1});
    VadManager manager(VadConfig::defaults(), model_);
    const auto script = groupsScript();
    const auto results = manager.processAudioSamples(script.samples);

    auto h = MultiArray::make({2, 1, 64}, ElementType::Float32);
    auto c = MultiArray::make({2, 1, 64}, ElementType::Float32);
    const auto window = MultiArray::make({1, 512}, ElementType::Float32);
    float largestDifference = 0;
    for (std::size_t block = 0; block < results.size(); ++block) {
        std::vector<float> samples(4096,
                                   script.samples[std::min(script.samples.size(), (block + 1) * 4096) - 1]);
        const auto available = std::min<std::size_t>(4096, script.samples.size() - block * 4096);
        std::copy_n(script.samples.begin() + static_cast<long>(block * 4096), available, samples.begin());
        float largest = 0;
        for (std::size_t w = 0; w < 8; ++w) {
            std::copy_n(samples.begin() + static_cast<long>(w * 512), 512, window->data<float>());
            const auto out = published->prediction(DictionaryFeatureProvider(
                {{"input", window}, {"sr", FeatureValue::fromInt64(16000)}, {"h", h}, {"c", c}}));
            largest = std::max(largest, static_cast<float>(out.multiArray("output")->value(0)));
            h = out.multiArray("hn");
            c = out.multiArray("cn");
        }
        largestDifference = std::max(largestDifference, std::fabs(largest - results[block].probability));
        const auto hidden = platform::neural::floatValues(*h);
        const auto cell = platform::neural::floatValues(*c);
        for (std::size_t i = 0; i < 128; ++i) {
            ASSERT_NEAR(results[block].outputState.hiddenState[i], hidden[i], 1e-5) << block;
            ASSERT_NEAR(results[block].outputState.cellState[i], cell[i], 1e-5) << block;
        }
    }
    EXPECT_LT(largestDifference, 1e-5);
}

} // namespace
} // namespace corvenna
