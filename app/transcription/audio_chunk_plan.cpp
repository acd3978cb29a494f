#include "app/transcription/audio_chunk_plan.h"

#include "app/library/provider_error.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

namespace vellorquin {

std::vector<AudioChunkRange> AudioChunkPlan::ranges(double duration, double maximumDuration, double overlap) {
    if (!std::isfinite(duration) || duration <= 0)
        return {};
    if (!std::isfinite(maximumDuration) || maximumDuration <= 0)
        return {};
    if (!std::isfinite(overlap) || overlap < 0 || overlap >= maximumDuration)
        return {};

    // A plan this long could not be held in memory or transcribed; 2^20 chunks of the usual 600 s are
    // twenty years of audio.
    constexpr double kMaximumChunks = 1 << 20;
    const double chunks = duration <= maximumDuration
                              ? 1
                              : std::ceil((duration - maximumDuration) / (maximumDuration - overlap)) + 1;
    if (chunks > kMaximumChunks)
        return {};

    std::vector<AudioChunkRange> plan;
    plan.reserve(static_cast<std::size_t>(chunks));
    double start = 0;
    while (true) {
        const double end = std::min(start + maximumDuration, duration);
        plan.push_back({start, end});
        if (end >= duration)
            return plan;
        const double next = end - overlap;
        // A step far below the chunk length can round away to nothing; the plan would never reach the end.
        if (next <= start)
            return {};
        start = next;
    }
}

void AudioChunkPlan::write(const std::filesystem::path& input, const std::filesystem::path& output,
                           const AudioChunkRange& range, std::stop_token stop,
                           platform::audio::AudioFileOrigin inputOrigin) {
    constexpr std::size_t kBlockFrames = 8192;
    platform::audio::AudioFileReader reader(input, 0, 1, inputOrigin);
    const int rate = reader.sampleRate();
    const auto frameAt = [rate](double seconds) { return std::llround(seconds * rate); };
    const std::int64_t first = frameAt(range.start);
    std::int64_t stopFrame = frameAt(range.end);
    if (const auto length = reader.frameCount())
        stopFrame = std::min(stopFrame, *length);

    platform::audio::WavWriter writer(output, rate, 1, platform::audio::WavSampleFormat::int16);
    std::optional<std::vector<float>> buffer;
    try {
        buffer.emplace(kBlockFrames);
    } catch (const std::bad_alloc&) {
        throw ProviderError(std::string(kBufferUnavailable));
    }

    reader.seek(first);
    while (reader.position() < stopFrame) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const auto wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlockFrames, stopFrame - reader.position()));
        const std::size_t frames = reader.read(std::span<float>(buffer->data(), wanted));
        if (frames == 0)
            break;
        writer.write(std::span<const float>(buffer->data(), frames));
    }
    writer.close();
}

} // namespace vellorquin
