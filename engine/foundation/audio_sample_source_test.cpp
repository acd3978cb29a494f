#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_sample_source.h"
#include "engine/foundation/audio_wav.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "testing/file_size_limit.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::audio::test_media::run;
using testing_support::fileMode;
using testing_support::FileSizeLimit;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path());
    }
    return found;
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i);
    return values;
}

void writeRaw(const std::filesystem::path& file, const std::vector<float>& samples) {
    testing_support::writeFile(
        file, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
}

// The per-user temporary folder inside a test folder.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() : cache_("XDG_CACHE_HOME", dir_.path().c_str()) {}
    std::filesystem::path folder() const { return platform::paths::temporaryFolder(); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv cache_;
};

TEST(AudioSampleSource, CopiesTheRequestedRangeAndLeavesTheRestOfTheDestination) {
    TempDir dir;
    writeRaw(dir / "ramp.raw", ramp(100));
    const ArrayAudioSampleSource array(ramp(100));
    const DiskBackedAudioSampleSource disk(dir / "ramp.raw");
    struct Case {
        std::string name;
        std::int64_t offset;
        std::int64_t count;
        std::int64_t copied;
        float first; // value expected at destination[0] when something is copied
    };
    const std::vector<Case> cases{
        {"negative offset counts as 0", -5, 10, 10, 0},
        {"within", 20, 10, 10, 20},
        {"past the end copies what is there", 95, 10, 5, 95},
        {"offset at the end", 100, 10, 0, 0},
        {"offset far past the end", 1000, 10, 0, 0},
        {"zero count", 10, 0, 0, 0},
        {"negative count", 10, -3, 0, 0},
    };
    for (const AudioSampleSource* source : std::vector<const AudioSampleSource*>{&array, &disk}) {
        ASSERT_EQ(source->sampleCount(), 100);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<float> destination(12, -1.0f);
            EXPECT_EQ(source->copySamples(destination, c.offset, c.count), c.copied);
            for (std::int64_t i = 0; i < 12; ++i) {
                const float expected = i < c.copied ? c.first + static_cast<float>(i) : -1.0f;
                ASSERT_EQ(destination[static_cast<std::size_t>(i)], expected) << "index " << i;
            }
        }
        std::vector<float> small(4);
        EXPECT_THROW(source->copySamples(small, 0, 5), std::out_of_range);
    }
    const ArrayAudioSampleSource empty({});
    std::vector<float> destination(3, 7.0f);
    EXPECT_EQ(empty.copySamples(destination, 0, 3), 0);
    EXPECT_EQ(destination, std::vector<float>(3, 7.0f));
}

TEST(AudioSampleSource, ADiskBackedSourceCountsWholeSamplesAndSharesItsFileBetweenCopies) {
    TempDir dir;
    testing_support::writeFile(dir / "odd.raw", std::string(4 * 10 + 3, '\0'));
    const DiskBackedAudioSampleSource source(dir / "odd.raw");
    EXPECT_EQ(source.sampleCount(), 10);
    const DiskBackedAudioSampleSource copy = source;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(source.filePath()));
    EXPECT_NO_THROW(source.cleanup());
    std::vector<float> destination(10, 1.0f);
    EXPECT_EQ(source.copySamples(destination, 0, 10), 10); // the mapping outlives the file
    EXPECT_EQ(destination, std::vector<float>(10, 0.0f));
}

class AudioSourceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        run({"espeak-ng", "-w", (files_ / "speech.wav").string(), "Streaming audio goes to a private file."});
        run({"sox", (files_ / "speech.wav").string(), "-r", "44100", "-c", "2",
             (files_ / "stereo44.wav").string()});
    }

    TempDir files_;
    PrivateTemporaryFolder temporary_;
};

TEST_F(AudioSourceFactoryTest, StreamsAFileIntoAPrivateMappedTemporaryFile) {
    const AudioSourceFactory factory;
    const AudioConverter converter;
    for (const char* name : {"speech.wav", "stereo44.wav"}) {
        SCOPED_TRACE(name);
        auto [source, loadDuration] = factory.makeDiskBackedSource(files_ / name, 16000);
        EXPECT_GE(loadDuration, 0.0);

        const std::filesystem::path file = source.filePath();
        EXPECT_EQ(file.parent_path(), temporary_.folder());
        const std::string fileName = file.filename().string();
        ASSERT_TRUE(fileName.starts_with("corvenna-streaming-") && fileName.ends_with(".raw")) << fileName;
        const std::string id = fileName.substr(19, fileName.size() - 19 - 4);
        ASSERT_TRUE(platform::Uuid::parse(id).has_value()) << id;
        EXPECT_EQ(platform::Uuid::parse(id)->string(), id); // upper case
        EXPECT_EQ(fileMode(file), 0600u);

        // The same reader as the whole-file conversion: the same samples, raw and native-endian on disk.
        const std::vector<float> expected = converter.resampleAudioFile(files_ / name);
        ASSERT_EQ(source.sampleCount(), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(std::filesystem::file_size(file), expected.size() * 4);
        std::vector<float> all(expected.size());
        EXPECT_EQ(source.copySamples(all, 0, source.sampleCount()), source.sampleCount());
        EXPECT_EQ(all, expected);

        source.cleanup();
        EXPECT_FALSE(std::filesystem::exists(file));
        source.cleanup();
    }
    EXPECT_TRUE(entries(temporary_.folder()).empty());
}

TEST_F(AudioSourceFactoryTest, AFileWithoutFramesGivesAnEmptySource) {
    const auto header = AudioWAV::data({}, 16000, false);
    testing_support::writeFile(files_ / "empty.wav", std::string(header.begin(), header.end()));
    auto result = AudioSourceFactory().makeDiskBackedSource(files_ / "empty.wav", 16000);
    EXPECT_EQ(result.source.sampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(result.source.filePath()), 0u);
    result.source.cleanup();
}

TEST_F(AudioSourceFactoryTest, EveryFailureSaysWhyAndLeavesNoTemporaryFileBehind) {
    testing_support::writeFile(files_ / "notes.txt", "just words");
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string messageStart;
    };
    const AudioSourceFactory factory;
    const std::vector<Case> cases{
        {"missing file", [&] { factory.makeDiskBackedSource(files_ / "missing.wav", 16000); },
         "Processing failed: Streaming audio source creation failed: Could not open the audio file"},
        {"not audio", [&] { factory.makeDiskBackedSource(files_ / "notes.txt", 16000); },
         "Processing failed: Streaming audio source creation failed: The file"},
        {"no converter to that rate", [&] { factory.makeDiskBackedSource(files_ / "stereo44.wav", 0); },
         "Processing failed: Unsupported audio format <44100.0 Hz, 2 ch, pcm_s16le in wav>; failed to create "
         "converter"},
        {"writing fails part-way",
         [&] {
             const FileSizeLimit limit(8192);
             factory.makeDiskBackedSource(files_ / "stereo44.wav", 16000);
         },
         "Processing failed: Streaming audio source creation failed: Could not write " +
             temporary_.folder().string() + "/corvenna-streaming-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        try {
            c.call();
            ADD_FAILURE() << "made a source";
        } catch (const AudioSourceError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.messageStart)) << error.what();
            EXPECT_EQ("Processing failed: " + error.message(), error.what());
        }
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find("[ERROR] [Corvenna.AudioSourceFactory] "), std::string::npos) << logged;
        // The file would hold the user's audio: no failure may leave it behind.
        EXPECT_TRUE(entries(temporary_.folder()).empty());
    }
}

TEST(AudioSourceFactory, SizesItsOutputBlockFromTheRates) {
    struct Case {
        double inputRate;
        double outputRate;
        std::int64_t frames;
    };
    for (const Case& c : std::vector<Case>{{44100, 16000, 5945},
                                           {8000, 16000, 32768},
                                           {48000, 16000, 5462},
                                           {16000, 16000, 16384},
                                           {768000, 8000, 1024}}) {
        SCOPED_TRACE(c.inputRate);
        EXPECT_EQ(AudioSourceFactory::outputBlockFrames(c.inputRate, c.outputRate), c.frames);
    }
    EXPECT_THROW(AudioSourceFactory::outputBlockFrames(0, 16000), std::invalid_argument);
    EXPECT_THROW(AudioSourceFactory::outputBlockFrames(std::nan(""), 16000), std::invalid_argument);
    EXPECT_THROW(AudioSourceFactory::outputBlockFrames(1, 768000), std::invalid_argument);
}

} // namespace
} // namespace corvenna
