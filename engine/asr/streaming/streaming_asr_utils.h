#pragma once

#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_mel_spectrogram.h"
#include "engine/foundation/tokenizer.h"
#include "platform/neural/multi_array.h"
#include "platform/task.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// Buffer helpers the streaming recognisers share.
struct StreamingAsrUtils {
    // Converts the buffer to the converter's mono target and appends it. Throws ASRError.processingFailed
    // naming the first NaN or infinite sample (frame and channel), or the converter's error; either way
    // nothing is appended.
    static void appendAudio(const PcmBufferView& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);
    static void resetSharedState(std::vector<float>& audioBuffer,
                                 std::vector<std::int64_t>& accumulatedTokenIds,
                                 std::int64_t& processedChunks);
    // The tail of a stream: false for an empty buffer; otherwise pads it with zeros to chunkSamples, hands
    // the first chunkSamples to processChunk and, when that succeeded, empties the buffer and returns true. A
    // failure propagates and leaves the padded buffer.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                      const std::function<void(std::span<const float>)>& processChunk);
    // The chunk loop of the fixed-window recognisers: while the buffer holds a whole window (window() is read
    // again each time, since the lock may be let go in between), stops with platform::CancellationError when
    // asked, hands the window's samples to process, drops the first shift() samples (at most all of them)
    // and hands process's result to deliver, which may let go of the lock and take it back.
    template <class Window, class Shift, class Process, class Deliver>
    static void processWholeWindows(std::vector<float>& audioBuffer, Window window, Shift shift,
                                    const std::stop_token& stop, Process process, Deliver deliver) {
        while (audioBuffer.size() >= window()) {
            if (stop.stop_requested())
                throw platform::CancellationError();
            const auto result = process(std::span<const float>(audioBuffer.data(), window()));
            audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                             shift(), audioBuffer.size())));
            deliver(result);
        }
    }
    static std::string decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer);

    // The streaming recognisers' log-mel front end: 16 kHz, FFT 512, hop 160, Hann window of 400 (symmetric),
    // 0 to 8000 Hz, pre-emphasis 0.97, log(x + 2^-24), no rounding of the frame count.
    static std::shared_ptr<AudioMelSpectrogram> makeMelSpectrogram(int bands);

    // Time step t of a [1, D, T] array (any strides, any element type) as a new Float32 [1, D, 1] array.
    static platform::neural::MultiArrayPtr timeStep(const platform::neural::MultiArray& source,
                                                    std::int64_t t);
};

} // namespace corvenna
