#include "app/desktop/output_sound_control.h"

#include "platform/audio/wav_writer.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace vellorquin {
namespace {

constexpr int kSampleRate = 48000;

struct Cue {
    std::string_view name;
    double seconds;
    double frequency; // Hz of the fundamental
    double decay;     // exponential decay rate, per second
    double overtone;  // weight of the octave above
};

// Short, quiet sounds in place of the desktop's named system sounds.
constexpr Cue kCues[] = {
    {"Tink", 0.16, 1760, 32, 0.25},
    {"Pop", 0.07, 520, 70, 0.1},
    {"Basso", 0.35, 147, 9, 0.5},
};

std::vector<float> synthesize(const Cue& cue) {
    const auto frames = static_cast<std::size_t>(cue.seconds * kSampleRate);
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double attack = std::min(1.0, t / 0.003); // no click at the start
        const double envelope = attack * std::exp(-cue.decay * t);
        const double tone = std::sin(2 * std::numbers::pi * cue.frequency * t) +
                            cue.overtone * std::sin(4 * std::numbers::pi * cue.frequency * t);
        samples[i] = static_cast<float>(0.3 * envelope * tone / (1 + cue.overtone));
    }
    return samples;
}

bool untouched(const std::vector<double>& current, const std::vector<double>& ducked) {
    if (current.size() != ducked.size())
        return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!std::isfinite(current[i]) || !std::isfinite(ducked[i]) ||
            std::abs(current[i] - ducked[i]) >= OutputSoundControl::kRestoreTolerance)
            return false;
    }
    return true;
}

} // namespace

OutputSoundControl::OutputSoundControl(platform::OutputVolume& volume, platform::AudioPlayerFactory players,
                                       std::filesystem::path soundsFolder)
    : volume_(volume), players_(std::move(players)), soundsFolder_(std::move(soundsFolder)) {}

OutputSoundControl::~OutputSoundControl() = default;

void OutputSoundControl::start(bool feedback, bool duckOutput) {
    restore();
    lastWarning_.reset();
    if (feedback)
        playSound("Tink");
    if (!duckOutput)
        return;
    const auto device = volume_.defaultOutput();
    if (!device) {
        lastWarning_ = std::string(kUnavailableWarning);
        return;
    }
    if (const auto original = volume_.volume(*device); original && !original->empty()) {
        std::vector<double> ducked;
        for (double channel : *original)
            ducked.push_back(std::isfinite(channel) ? std::max(0.0, channel * kDuckingFactor) : 0.0);
        if (volume_.setVolume(*device, ducked)) {
            // What the output reports back, so that the untouched check compares like with like.
            const auto applied = volume_.volume(*device);
            saved_.push_back(
                {*device, *original, applied && applied->size() == ducked.size() ? *applied : ducked});
        }
    }
    if (saved_.empty())
        lastWarning_ = std::string(kNoControlWarning);
}

void OutputSoundControl::restore() {
    for (const SavedVolume& entry : saved_) {
        const auto current = volume_.volume(entry.device);
        // Volumes above 100 % come back as they were: the user set them so.
        if (current && untouched(*current, entry.ducked))
            volume_.setVolume(entry.device, entry.original);
    }
    saved_.clear();
}

std::optional<std::filesystem::path> OutputSoundControl::soundFile(std::string_view name) {
    const auto cue = std::ranges::find(kCues, name, &Cue::name);
    if (cue == std::end(kCues))
        return std::nullopt;
    const std::filesystem::path file = soundsFolder_ / (std::string(name) + ".wav");
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error))
        return file;
    try {
        platform::private_files::createDirectories(soundsFolder_);
        const std::filesystem::path partial = soundsFolder_ / ("." + std::string(name) + ".wav.partial");
        platform::audio::WavWriter writer(partial, kSampleRate, 1, platform::audio::WavSampleFormat::int16);
        writer.write(synthesize(*cue));
        writer.close();
        std::filesystem::rename(partial, file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return file;
}

void OutputSoundControl::playSound(std::string_view name) {
    std::erase_if(playing_, [](const auto& player) { return !player->isPlaying(); });
    const auto file = soundFile(name);
    if (!file || !players_)
        return;
    try {
        auto player = players_(*file);
        if (player && player->play())
            playing_.push_back(std::move(player));
    } catch (const std::exception&) {
        // A missing or refused sound never stops a recording.
    }
}

} // namespace vellorquin
