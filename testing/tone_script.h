#pragma once

// Recordings in which a tone's frequency is a speaker, for the diarizers' tests with the tiny hand-set models
// of testing/onnx_models/tone_speakers.py and speaker_columns.py. Speaker k is a sine at 1000 × (k + 1) Hz
// (speakers 0 … 6; speaker 7 at 1500 Hz), amplitude 0.3 under a
// 4-Hz envelope from 0.2 to 1 (a steady tone would leave the embedding nothing to measure), over Gaussian
// noise of σ 0.003. Header-only.

#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/common/timed_speaker_segment.h"
#include "platform/audio/wav_writer.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

struct ToneTurn {
    int speaker = 0;  // 0 … 6: 1000 … 7000 Hz; 7: 1500 Hz
    double start = 0; // seconds
    double end = 0;
};

inline constexpr int kToneSampleRate = 16000;

// The speaker label a diarizer's reference uses for a tone turn ("A", "B", "C").
inline std::string toneSpeakerName(int speaker) {
    return std::string(1, static_cast<char>('A' + speaker));
}

inline double toneFrequency(int speaker) {
    return speaker == 7 ? 1500.0 : 1000.0 * (speaker + 1);
}

// fadeSeconds: each turn rises and falls over that long (a raised cosine) instead of starting at once, so
// that its edges splash no energy into other frequencies.
inline std::vector<float> toneScript(const std::vector<ToneTurn>& turns, double durationSeconds,
                                     unsigned seed = 1, double fadeSeconds = 0) {
    const auto count = static_cast<std::size_t>(std::llround(durationSeconds * kToneSampleRate));
    std::vector<float> samples(count);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.003);
    for (auto& sample : samples)
        sample = static_cast<float>(noise(random));
    constexpr double pi = 3.14159265358979323846;
    for (const auto& turn : turns) {
        const auto first = static_cast<std::size_t>(std::llround(turn.start * kToneSampleRate));
        const auto last = std::min(count, static_cast<std::size_t>(std::llround(turn.end * kToneSampleRate)));
        const double frequency = toneFrequency(turn.speaker);
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i) / kToneSampleRate;
            double envelope = 0.6 + 0.4 * std::sin(2 * pi * 4 * t);
            const double edge = std::min(t - turn.start, turn.end - t);
            if (fadeSeconds > 0 && edge < fadeSeconds)
                envelope *= 0.5 - 0.5 * std::cos(pi * std::max(edge, 0.0) / fadeSeconds);
            samples[i] += static_cast<float>(0.3 * envelope * std::sin(2 * pi * frequency * t));
        }
    }
    return samples;
}

// The samples as a 16-kHz mono WAV file of 32-bit floats, written unchanged; returns the file.
inline std::filesystem::path writeToneWav(const std::filesystem::path& file,
                                          const std::vector<float>& samples) {
    platform::audio::WavWriter writer(file, kToneSampleRate, 1, platform::audio::WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
    return file;
}

// The script's turns as a reference for the diarization error rate.
inline std::vector<corvenna::DERSpeakerSegment> referenceOf(const std::vector<ToneTurn>& turns) {
    std::vector<corvenna::DERSpeakerSegment> reference;
    for (const auto& turn : turns)
        reference.push_back({toneSpeakerName(turn.speaker), turn.start, turn.end});
    return reference;
}

// A diarizer's timed segments as the hypothesis for the diarization error rate.
inline std::vector<corvenna::DERSpeakerSegment>
hypothesisOf(const std::vector<corvenna::TimedSpeakerSegment>& segments) {
    std::vector<corvenna::DERSpeakerSegment> hypothesis;
    for (const auto& segment : segments)
        hypothesis.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return hypothesis;
}

// The turns of `speakers` that sound in 16-kHz mono `samples`, in time order, as a listener hears them: each
// tenth of a second belongs to the speaker whose tone is clearly loudest in it, and one speaker's tenths make
// one turn until another speaker's or half a second without either. Turns shorter than a second (a click at
// an edge) are left out.
inline std::vector<ToneTurn> turnsHeard(const std::vector<float>& samples, const std::vector<int>& speakers) {
    constexpr std::size_t kTenth = kToneSampleRate / 10;
    constexpr double kClearAmplitude = 0.01; // the quietest tone of a script mixed at half is 0.03
    constexpr double pi = 3.14159265358979323846;
    std::vector<ToneTurn> turns;
    for (std::size_t first = 0; first + kTenth <= samples.size(); first += kTenth) {
        int heard = -1;
        double loudest = kClearAmplitude;
        for (int speaker : speakers) {
            // The tone's amplitude in this tenth: one bin of its Fourier transform.
            double re = 0;
            double im = 0;
            for (std::size_t i = 0; i < kTenth; ++i) {
                const double angle =
                    2 * pi * toneFrequency(speaker) * static_cast<double>(i) / kToneSampleRate;
                re += samples[first + i] * std::cos(angle);
                im += samples[first + i] * std::sin(angle);
            }
            const double amplitude = 2 * std::hypot(re, im) / kTenth;
            if (amplitude > loudest) {
                loudest = amplitude;
                heard = speaker;
            }
        }
        if (heard < 0)
            continue;
        const double start = static_cast<double>(first) / kToneSampleRate;
        if (!turns.empty() && turns.back().speaker == heard && start - turns.back().end < 0.5)
            turns.back().end = start + 0.1;
        else
            turns.push_back({heard, start, start + 0.1});
    }
    std::erase_if(turns, [](const ToneTurn& turn) { return turn.end - turn.start < 1.0; });
    return turns;
}

} // namespace testing_support
