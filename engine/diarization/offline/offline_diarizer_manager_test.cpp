#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/foundation/audio_wav.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::ToneTurn;

// Two speakers over a minute, with an overlap at 30–32 s.
const std::vector<ToneTurn> kMinute = {{0, 0.5, 8}, {1, 8.5, 15}, {0, 15.3, 21}, {1, 21, 30},    {0, 30, 32},
                                       {1, 30, 32}, {0, 32, 40},  {1, 40.5, 52}, {0, 52.5, 59.5}};

void writeWav(const std::filesystem::path& file, const std::vector<float>& samples) {
    const auto bytes = AudioWAV::data(samples, testing_support::kToneSampleRate, false);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
    OfflineDiarizerManagerTest() { manager.initialize(testing_support::tinyOfflineDiarizerModels()); }

    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
    OfflineDiarizerManager manager;
};

TEST_F(OfflineDiarizerManagerTest, DiarizesATwoSpeakerMinuteFromAFile) {
    const auto file = temp / "minute.wav";
    writeWav(file, testing_support::toneScript(kMinute, 60));
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto result = manager.process(
        file, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    for (const auto& s : result.segments)
        std::printf("%s %.3f %.3f %.3f\n", s.speakerId.c_str(), s.startTimeSeconds, s.endTimeSeconds,
                    s.qualityScore);
    const auto der = DiarizationDER::compute(testing_support::referenceOf(kMinute),
                                             testing_support::hypothesisOf(result.segments), 0.01, 0);
    std::printf("DER %.4f miss %.3f fa %.3f conf %.3f\n", der.der, der.miss, der.falseAlarm, der.confusion);
    EXPECT_LT(der.der, 0.05);
    ASSERT_EQ(progress.size(), 30u);
    EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>{1, 30}));
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{30, 30}));
}

} // namespace
} // namespace corvenna
