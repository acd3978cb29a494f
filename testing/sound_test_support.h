#pragma once

#include "platform/audio/wav_writer.h"
#include "platform/audio_capture.h"
#include "testing/eventually.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Helpers of the tests that play and record sound: a test tone, waiting for what a sound server does in real
// time, and gathering what a recording delivers.
namespace testing_support {

// A 440 Hz tone of interleaved frames.
inline std::vector<float> tone(int rate, int channels, double seconds, float amplitude = 0.5f) {
    const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
            samples[i * static_cast<std::size_t>(channels) + c] = static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    return samples;
}

// The tone as a 48 kHz stereo 16-bit WAV file, the output's own format.
inline std::filesystem::path writeTone(const std::filesystem::path& file, double seconds) {
    platform::audio::WavWriter writer(file, 48000, 2, platform::audio::WavSampleFormat::int16);
    writer.write(tone(48000, 2, seconds));
    writer.close();
    return file;
}

// A recording that delivers from now on.
inline std::unique_ptr<platform::AudioCaptureStream>
started(std::unique_ptr<platform::AudioCaptureStream> stream) {
    stream->start();
    return stream;
}

// Everything a recording delivered, gathered from the capture thread.
struct Collected {
    mutable std::mutex mutex;
    std::vector<float> samples;
    std::string failure;

    platform::CaptureCallbacks callbacks() {
        return {.block =
                    [this](std::span<const float> block) {
                        std::lock_guard lock(mutex);
                        samples.insert(samples.end(), block.begin(), block.end());
                    },
                .failed =
                    [this](const std::string& message) {
                        std::lock_guard lock(mutex);
                        failure = message;
                    }};
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    float peak() const {
        std::lock_guard lock(mutex);
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));
        return peak;
    }
};

} // namespace testing_support
