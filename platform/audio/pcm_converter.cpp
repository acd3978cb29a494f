#include "platform/audio/pcm_converter.h"

#include "platform/audio/ffmpeg_support.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 64; // the resampler's limit
// Input is handed to the resampler in pieces so that its counts stay ints and its output room small.
constexpr std::size_t kPieceFrames = 65536;

[[noreturn]] void fail(AudioFileErrorKind kind, const std::string& message) {
    throw AudioFileError(kind, message);
}

void requireUsable(int rate, int channels) {
    if (rate < 1 || rate > kMaxSampleRate)
        fail(AudioFileErrorKind::invalidArgument,
             "The sample rate " + std::to_string(rate) + " Hz cannot be used.");
    if (channels < 1 || channels > kMaxChannels) {
        fail(AudioFileErrorKind::invalidArgument,
             "A channel count of " + std::to_string(channels) + " cannot be used.");
    }
}

void check(int rc) {
    if (rc == AVERROR(ENOMEM))
        throw std::bad_alloc();
    if (rc < 0)
        fail(AudioFileErrorKind::decodeFailed,
             "Could not convert audio: " + detail::ffmpegErrorText(rc) + ".");
}

class Resampler {
public:
    Resampler(const PcmLayout& from, int toRate, int toChannels) {
        AVChannelLayout in = detail::layoutForCount(from.channels);
        AVChannelLayout out = detail::layoutForCount(toChannels);
        int rc = swr_alloc_set_opts2(&context_, &out, AV_SAMPLE_FMT_FLT, toRate, &in,
                                     from.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP,
                                     from.sampleRate, 0, nullptr);
        if (rc >= 0)
            rc = detail::setChannelMixing(context_, in, out);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        check(rc);
        check(swr_init(context_));
    }
    ~Resampler() { swr_free(&context_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends what the resampler makes of `frames` input frames (none: drain) to `out`; returns the count.
    int convert(const std::uint8_t** input, int frames, std::vector<float>& out, int channels) {
        const int room = swr_get_out_samples(context_, frames);
        check(room);
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels));
        auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
        const int made = swr_convert(context_, &target, room, input, frames);
        if (made < 0)
            out.resize(start);
        check(made);
        out.resize(start + static_cast<std::size_t>(made) * static_cast<std::size_t>(channels));
        return made;
    }

private:
    SwrContext* context_ = nullptr;
};

} // namespace

std::vector<float> convertPcm(std::span<const float> samples, const PcmLayout& from, int toRate,
                              int toChannels) {
    requireUsable(from.sampleRate, from.channels);
    requireUsable(toRate, toChannels);
    const auto inChannels = static_cast<std::size_t>(from.channels);
    if (samples.size() % inChannels != 0) {
        fail(AudioFileErrorKind::invalidArgument, std::to_string(samples.size()) +
                                                      " samples are not a whole number of frames of " +
                                                      std::to_string(from.channels) + " channels.");
    }
    const std::size_t frames = samples.size() / inChannels;
    const auto outChannels = static_cast<std::size_t>(toChannels);
    if (frames > static_cast<std::size_t>(INT64_MAX / kMaxSampleRate))
        fail(AudioFileErrorKind::invalidArgument, "The audio is too long to convert in memory.");
    const auto expected =
        (static_cast<std::int64_t>(frames) * toRate + from.sampleRate / 2) / from.sampleRate;
    std::vector<float> out;
    if (frames == 0)
        return out;
    out.reserve(static_cast<std::size_t>(expected + 64) * outChannels);

    Resampler resampler(from, toRate, toChannels);
    std::vector<const std::uint8_t*> planes(from.interleaved ? 1 : inChannels);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t piece = std::min(kPieceFrames, frames - done);
        if (from.interleaved) {
            planes[0] = reinterpret_cast<const std::uint8_t*>(samples.data() + done * inChannels);
        } else {
            for (std::size_t c = 0; c < inChannels; ++c)
                planes[c] = reinterpret_cast<const std::uint8_t*>(samples.data() + c * frames + done);
        }
        resampler.convert(planes.data(), static_cast<int>(piece), out, toChannels);
        done += piece;
    }
    while (resampler.convert(nullptr, 0, out, toChannels) > 0) {
    }
    // The resampler's filter tail can leave a frame too many or too few; the length follows the rates.
    out.resize(static_cast<std::size_t>(expected) * outChannels, 0.0f);
    return out;
}

} // namespace platform::audio
