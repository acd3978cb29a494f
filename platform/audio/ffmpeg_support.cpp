#include "platform/audio/ffmpeg_support.h"

#include <cstddef>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::audio::detail {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

void quietFfmpegLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

AVChannelLayout layoutForCount(int channels) {
    constexpr int kLargestSpeakerLayout = 8; // 7.1
    AVChannelLayout layout{};
    if (channels <= kLargestSpeakerLayout) {
        av_channel_layout_default(&layout, channels);
    } else {
        layout.order = AV_CHANNEL_ORDER_UNSPEC;
        layout.nb_channels = channels;
    }
    return layout;
}

int setChannelMixing(SwrContext* resampler, const AVChannelLayout& in, const AVChannelLayout& out) {
    const int rc = av_opt_set_double(resampler, "rematrix_maxval", 1.0, 0);
    if (rc < 0 || av_channel_layout_compare(&in, &out) == 0)
        return rc;
    const auto inCount = static_cast<std::size_t>(in.nb_channels);
    const auto outCount = static_cast<std::size_t>(out.nb_channels);
    const bool positioned = in.order == AV_CHANNEL_ORDER_NATIVE && out.order == AV_CHANNEL_ORDER_NATIVE;
    if (inCount != 1 && positioned)
        return rc;
    // One row of input weights per output channel.
    std::vector<double> matrix(outCount * inCount, 1.0 / static_cast<double>(inCount));
    if (inCount == outCount) {
        for (std::size_t row = 0; row < outCount; ++row)
            for (std::size_t column = 0; column < inCount; ++column)
                matrix[row * inCount + column] = row == column ? 1.0 : 0.0;
    }
    return swr_set_matrix(resampler, matrix.data(), in.nb_channels);
}

} // namespace platform::audio::detail
