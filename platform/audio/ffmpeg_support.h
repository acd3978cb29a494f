#pragma once

#include <string>

struct AVChannelLayout;
struct SwrContext;

// Small helpers shared by the FFmpeg-backed readers and writers of this folder.
namespace platform::audio::detail {

// FFmpeg's text for an AVERROR code, e.g. "Invalid data found when processing input".
std::string ffmpegErrorText(int code);

// FFmpeg prints its own diagnostics to stderr by default; our errors carry the message, so only fatal
// library messages are kept. Safe to call from any thread, any number of times.
void quietFfmpegLogging();

// The layout taken for `channels` channels whose positions nobody stated: the usual speaker layout up to 7.1
// (a plain 6-channel WAV is 5.1). More channels stay unordered: FFmpeg's layouts for some of those counts
// (hexadecagonal, 22.2) would leave half the channels or more out of a down-mix.
AVChannelLayout layoutForCount(int channels);

// Sets how a resampler, allocated from `in` to `out` and not yet initialised, mixes channels: mono is copied
// to every output channel; where a side has no speaker positions, which FFmpeg cannot remix, equal counts
// keep their order and other counts give every output channel the mean of the input channels; otherwise
// FFmpeg's standard remix of the two layouts, scaled so that no sum of channels can clip. Returns FFmpeg's
// code.
int setChannelMixing(SwrContext* resampler, const AVChannelLayout& in, const AVChannelLayout& out);

} // namespace platform::audio::detail
