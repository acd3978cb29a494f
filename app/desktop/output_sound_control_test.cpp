#include "app/desktop/output_sound_control.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/pulse_output_volume.h"
#include "testing/platform/fake_audio_playback.h"
#include "testing/platform/fake_output_volume.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::fileMode;
using testing_support::PulseServer;
using testing_support::TempDir;

class OutputSoundControlOnPulse : public ::testing::Test {
protected:
    // Sets the test output's volume as a user would, in percent of full volume.
    void userSetsVolume(int percent) {
        ASSERT_EQ(server.run({"/usr/bin/pactl", "set-sink-volume", PulseServer::kOutput,
                              std::to_string(percent) + "%"}),
                  0);
    }
    double outputVolume() {
        const auto device = volume->defaultOutput();
        const auto channels = device ? volume->volume(*device) : std::nullopt;
        return channels && !channels->empty() ? channels->front() : -1;
    }

    PulseServer server;
    TempDir sounds;
    std::unique_ptr<platform::OutputVolume> volume = platform::pulseOutputVolume();
    platform::FakeAudioPlayback playback;
    OutputSoundControl control{*volume, playback.factory(), sounds.path()};
};

TEST_F(OutputSoundControlOnPulse, DucksToAFifthAndRestoresOnlyAnUntouchedVolume) {
    struct Case {
        int before;
        std::optional<int> userDuring;
        bool restored;
    };
    const Case cases[] = {
        {50, std::nullopt, true},
        {150, std::nullopt, true}, // amplified volumes come back exactly as they were
        {50, 60, false},           // the user's choice during the recording wins
        {80, 16, true},            // setting it to what it already is counts as untouched
    };
    for (const Case& c : cases) {
        userSetsVolume(c.before);
        const double before = outputVolume();
        control.start(false, true);
        EXPECT_EQ(control.lastWarning(), std::nullopt);
        EXPECT_NEAR(outputVolume(), c.before / 100.0 * 0.2, 0.0001) << c.before;
        if (c.userDuring)
            userSetsVolume(*c.userDuring);
        const double during = outputVolume();
        control.restore();
        EXPECT_EQ(outputVolume(), c.restored ? before : during) << c.before;
        EXPECT_TRUE(control.saved().empty());
    }
}

TEST_F(OutputSoundControlOnPulse, SecondStartDucksRelativeToTheFirstLevel) {
    userSetsVolume(50);
    control.start(false, true);
    control.start(false, true);
    EXPECT_NEAR(outputVolume(), 0.1, 0.0001);
    ASSERT_EQ(control.saved().size(), 1u);
    EXPECT_DOUBLE_EQ(control.saved().front().original.front(), 0.5);
    control.restore();
    control.restore();
    EXPECT_DOUBLE_EQ(outputVolume(), 0.5);

    // Without ducking, a start still restores an earlier duck.
    control.start(false, true);
    control.start(true, false);
    EXPECT_DOUBLE_EQ(outputVolume(), 0.5);
    EXPECT_EQ(playback.openedFiles().size(), 1u);
}

TEST(OutputSoundControl, WarnsWhenTheOutputCannotBeDucked) {
    TempDir sounds;
    platform::FakeOutputVolume volume;
    OutputSoundControl control{volume, nullptr, sounds.path()};
    control.start(false, true);
    EXPECT_EQ(control.lastWarning(), std::string(OutputSoundControl::kUnavailableWarning));

    volume.defaultDevice = 4;
    volume.volumes[4] = {0.5, 0.5};
    volume.refuseWrites = true;
    control.start(false, true);
    EXPECT_EQ(control.lastWarning(), std::string(OutputSoundControl::kNoControlWarning));
    EXPECT_TRUE(control.saved().empty());

    volume.refuseWrites = false;
    control.start(false, true);
    EXPECT_EQ(control.lastWarning(), std::nullopt);
    EXPECT_EQ(volume.volumes[4], (std::vector<double>{0.1, 0.1}));
    control.restore();
    EXPECT_EQ(volume.volumes[4], (std::vector<double>{0.5, 0.5}));
}

TEST(OutputSoundControl, PlaysSynthesizedCuesByName) {
    TempDir sounds;
    platform::FakeOutputVolume volume;
    platform::FakeAudioPlayback playback;
    OutputSoundControl control{volume, playback.factory(), sounds.path() / "cues"};
    control.start(true, false);
    control.playSound("Pop");
    control.playSound("Basso");
    control.playSound("Sosumi");
    ASSERT_EQ(playback.openedFiles().size(), 3u);
    EXPECT_EQ(playback.openedFiles()[0].filename(), "Tink.wav");
    for (const auto& file : playback.openedFiles()) {
        platform::audio::AudioFileReader reader(file);
        EXPECT_GT(reader.frameCount().value_or(0), 1000) << file;
        EXPECT_LT(reader.frameCount().value_or(0), 48000) << file;
    }
    EXPECT_EQ(fileMode(sounds.path() / "cues") & 0777, 0700);
    playback.failNextOpen("no sound");
    control.playSound("Tink"); // harmless
}

} // namespace
} // namespace vellorquin
