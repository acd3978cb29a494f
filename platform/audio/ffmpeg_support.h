#pragma once

#include <string>

// Small helpers shared by the FFmpeg-backed readers and writers of this folder.
namespace platform::audio::detail {

// FFmpeg's text for an AVERROR code, e.g. "Invalid data found when processing input".
std::string ffmpegErrorText(int code);

// FFmpeg prints its own diagnostics to stderr by default; our errors carry the message, so only fatal
// library messages are kept. Safe to call from any thread, any number of times.
void quietFfmpegLogging();

} // namespace platform::audio::detail
