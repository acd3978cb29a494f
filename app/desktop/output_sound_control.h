#pragma once

#include "app/desktop/sound_control_service.h"
#include "platform/audio_player.h"
#include "platform/output_volume.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// One output volume this service lowered: the volumes of its channels before and after.
struct SavedVolume {
    platform::OutputVolume::Device device = 0;
    std::vector<double> original;
    std::vector<double> ducked;
    friend bool operator==(const SavedVolume&, const SavedVolume&) = default;
};

// The start sound and the lowering of the default output while a recording runs. The short cues are
// synthesized once into a sounds folder and played on the default output; the sound player keeps them out
// of a recording of the output.
class OutputSoundControl final : public SoundControlService {
public:
    static constexpr double kDuckingFactor = 0.2;
    // A volume this close to the lowered one counts as untouched by the user.
    static constexpr double kRestoreTolerance = 0.002;
    static constexpr std::string_view kUnavailableWarning =
        "The current output volume is unavailable for ducking.";
    static constexpr std::string_view kNoControlWarning =
        "This output device does not expose a controllable volume. Recording can continue.";

    // `soundsFolder` receives the synthesized cues (made 0700 when missing).
    OutputSoundControl(platform::OutputVolume& volume, platform::AudioPlayerFactory players,
                       std::filesystem::path soundsFolder);
    ~OutputSoundControl() override;

    void start(bool feedback, bool duckOutput) override;
    void restore() override;
    std::optional<std::string> lastWarning() const override { return lastWarning_; }
    void playSound(std::string_view name) override;

    const std::vector<SavedVolume>& saved() const { return saved_; }

    // The cue's file, written when missing; none for a name without a cue or when it cannot be written.
    std::optional<std::filesystem::path> soundFile(std::string_view name);

private:
    platform::OutputVolume& volume_;
    platform::AudioPlayerFactory players_;
    std::filesystem::path soundsFolder_;
    std::vector<SavedVolume> saved_;
    std::optional<std::string> lastWarning_;
    std::vector<std::unique_ptr<platform::AudioPlayer>> playing_;
};

} // namespace vellorquin
