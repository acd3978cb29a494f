#pragma once

// Real speech for the voice-activity tests and benchmarks: phrases spoken by espeak-ng, trimmed of their
// leading and trailing silence by sox, at 16 kHz mono, laid out with chosen gaps of quiet noise. The layout
// says exactly where each phrase lies. Header-only, for test and benchmark programs.

#include "testing/platform/audio/test_media.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr int kSpokenSampleRate = 16000;

// The phrase as 16 kHz mono float samples, without its leading and trailing silence. `folder` holds the
// intermediate files.
inline std::vector<float> spokenPhrase(const std::filesystem::path& folder, const std::string& text,
                                       const std::string& name) {
    using platform::audio::test_media::run;
    const auto spoken = folder / (name + "-spoken.wav");
    run({"espeak-ng", "-v", "en-us", "-s", "160", "-w", spoken.string(), text});
    // Silence below 1% is cut at both ends (the second pass works on the reversed signal).
    const std::string raw = run({"sox",     spoken.string(),
                                 "-t",      "raw",
                                 "-e",      "floating-point",
                                 "-b",      "32",
                                 "-r",      std::to_string(kSpokenSampleRate),
                                 "-c",      "1",
                                 "-",       "silence",
                                 "1",       "0.01",
                                 "1%",      "reverse",
                                 "silence", "1",
                                 "0.01",    "1%",
                                 "reverse"});
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

struct SpokenSpan {
    double start = 0; // seconds
    double end = 0;
};

struct SpokenScript {
    std::vector<float> samples;
    std::vector<SpokenSpan> phrases; // where each phrase lies, in order
};

// leadIn seconds of quiet, then each phrase followed by its gap (gaps[i] after phrases[i]; the last gap is
// the tail). Quiet is Gaussian noise of σ 0.001.
inline SpokenScript layOutScript(const std::vector<std::vector<float>>& phrases, double leadIn,
                                 const std::vector<double>& gaps, unsigned seed = 7) {
    SpokenScript script;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const auto quiet = [&](double seconds) {
        const auto count = static_cast<std::size_t>(seconds * kSpokenSampleRate);
        for (std::size_t i = 0; i < count; ++i)
            script.samples.push_back(noise(random));
    };
    quiet(leadIn);
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const double start = static_cast<double>(script.samples.size()) / kSpokenSampleRate;
        script.samples.insert(script.samples.end(), phrases[i].begin(), phrases[i].end());
        script.phrases.push_back({start, static_cast<double>(script.samples.size()) / kSpokenSampleRate});
        quiet(i < gaps.size() ? gaps[i] : 1.0);
    }
    return script;
}

} // namespace testing_support
