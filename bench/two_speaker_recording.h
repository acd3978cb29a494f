#pragma once

// A two-speaker tone recording for the diarizers' benchmarks, with the tiny hand-set models' speakers
// (testing/tone_script.h): a 60-s pattern of two speakers with pauses and one overlap, repeated.
#include "engine/foundation/audio_wav.h"
#include "testing/tone_script.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench_support {

inline std::vector<testing_support::ToneTurn> twoSpeakerScript(int minutes) {
    std::vector<testing_support::ToneTurn> turns;
    for (int m = 0; m < minutes; ++m) {
        const double t = 60.0 * m;
        for (const auto& turn : std::vector<testing_support::ToneTurn>{{0, 0.5, 8},
                                                                       {1, 8.5, 15},
                                                                       {0, 15.3, 21},
                                                                       {1, 21, 30},
                                                                       {0, 30, 32},
                                                                       {1, 30, 32},
                                                                       {0, 32, 40},
                                                                       {1, 40.5, 52},
                                                                       {0, 52.5, 59.5}})
            turns.push_back({turn.speaker, t + turn.start, t + turn.end});
    }
    return turns;
}

// Writes the script as a 16-kHz 16-bit WAV in one-minute pieces, so the benchmark itself never holds the
// whole recording.
inline void writeTwoSpeakerRecording(const std::filesystem::path& file, int minutes) {
    std::vector<std::uint8_t> header = corvenna::AudioWAV::data(std::vector<float>(), 16000, false);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(minutes) * 60u * 16000u * 2u;
    const std::uint32_t riffBytes = dataBytes + 36;
    std::memcpy(header.data() + 4, &riffBytes, 4);
    std::memcpy(header.data() + 40, &dataBytes, 4);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 44);
    const auto pattern = twoSpeakerScript(1);
    for (int m = 0; m < minutes; ++m) {
        const auto samples = testing_support::toneScript(pattern, 60, static_cast<unsigned>(m + 1));
        const auto piece = corvenna::AudioWAV::data(samples, 16000, false);
        out.write(reinterpret_cast<const char*>(piece.data() + 44),
                  static_cast<std::streamsize>(piece.size() - 44));
    }
}

} // namespace bench_support
