#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna::SilenceAwareFbank {

// One flag per filter-bank frame (hop 160, window 400 samples): true when every sample of the frame's
// window is exactly zero; a window wholly past the audio is silent.
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

} // namespace corvenna::SilenceAwareFbank
