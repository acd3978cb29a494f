#include "engine/diarization/common/diarization_der.h"

#include "engine/diarization/common/hungarian_assignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace corvenna {
namespace {

// Each new label gets the next index, in order of first appearance.
std::map<std::string, std::size_t> speakerIndices(const std::vector<DERSpeakerSegment>& segments,
                                                  std::vector<std::string>& labels) {
    std::map<std::string, std::size_t> indices;
    for (const auto& segment : segments) {
        if (indices.emplace(segment.speaker, labels.size()).second)
            labels.push_back(segment.speaker);
    }
    return indices;
}

// The nearest frame, exact halves going down.
std::int64_t frameIndex(double time, double step) {
    return static_cast<std::int64_t>(std::ceil(time / step - 0.5));
}

// Speakers × frames, true where the speaker talks.
std::vector<std::vector<bool>> activity(const std::vector<DERSpeakerSegment>& segments,
                                        const std::map<std::string, std::size_t>& indices,
                                        std::size_t speakers, std::int64_t numFrames, double step) {
    std::vector<std::vector<bool>> grid(speakers,
                                        std::vector<bool>(static_cast<std::size_t>(numFrames), false));
    for (const auto& segment : segments) {
        if (!(segment.start < segment.end))
            continue;
        const auto first = std::max<std::int64_t>(0, frameIndex(segment.start, step));
        const auto last = std::min<std::int64_t>(numFrames, frameIndex(segment.end, step));
        const auto speaker = indices.at(segment.speaker);
        for (auto f = first; f < last; ++f)
            grid[speaker][static_cast<std::size_t>(f)] = true;
    }
    return grid;
}

std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames, double step,
                             double collar) {
    std::vector<bool> scored(static_cast<std::size_t>(numFrames), true);
    if (!(collar > 0))
        return scored;
    const double half = collar * 0.5;
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end))
            continue;
        for (const double boundary : {segment.start, segment.end}) {
            const auto lo =
                std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((boundary - half) / step)));
            const auto hi = std::min<std::int64_t>(
                numFrames, static_cast<std::int64_t>(std::ceil((boundary + half) / step)));
            for (auto f = lo; f < hi; ++f)
                scored[static_cast<std::size_t>(f)] = false;
        }
    }
    return scored;
}

} // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref,
                                  const std::vector<DERSpeakerSegment>& hyp, double frameStep,
                                  double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep))
        throw std::invalid_argument("DiarizationDER: the frame step must be a positive number of seconds");
    if (!(collar >= 0) || !std::isfinite(collar))
        throw std::invalid_argument(
            "DiarizationDER: the collar must be zero or a positive number of seconds");
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) {
            if (!std::isfinite(segment.start) || !std::isfinite(segment.end))
                throw std::invalid_argument("DiarizationDER: segment times must be finite");
            maxEnd = std::max(maxEnd, segment.end);
        }
    }
    const double frames = std::ceil(maxEnd / frameStep) + 1;
    if (frames > 1e8)
        throw std::invalid_argument("DiarizationDER: the timeline has too many frames for this frame step");
    const auto numFrames = static_cast<std::int64_t>(frames);

    std::vector<std::string> refLabels, hypLabels;
    const auto refIndex = speakerIndices(ref, refLabels);
    const auto hypIndex = speakerIndices(hyp, hypLabels);
    const std::size_t R = refLabels.size(), H = hypLabels.size();
    DERResult result;
    if (R == 0 && H == 0)
        return result;

    const auto refActive = activity(ref, refIndex, R, numFrames, frameStep);
    const auto hypActive = activity(hyp, hypIndex, H, numFrames, frameStep);
    std::vector<std::vector<std::int64_t>> overlap(H, std::vector<std::int64_t>(R, 0));
    for (std::size_t h = 0; h < H; ++h) {
        for (std::size_t r = 0; r < R; ++r) {
            for (std::size_t f = 0; f < static_cast<std::size_t>(numFrames); ++f) {
                if (hypActive[h][f] && refActive[r][f])
                    ++overlap[h][r];
            }
        }
    }

    const std::size_t n = std::max(H, R);
    std::int64_t largest = 0;
    for (const auto& row : overlap)
        for (const auto count : row)
            largest = std::max(largest, count);
    std::vector<std::int64_t> cost(n * n, largest);
    for (std::size_t h = 0; h < H; ++h)
        for (std::size_t r = 0; r < R; ++r)
            cost[h * n + r] = largest - overlap[h][r];
    const auto matched = HungarianAssignment::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> mappedRef(H, -1);
    for (std::size_t h = 0; h < H; ++h) {
        const auto r = matched[h];
        if (r >= 0 && static_cast<std::size_t>(r) < R && overlap[h][static_cast<std::size_t>(r)] > 0) {
            mappedRef[h] = r;
            result.mapping[hypLabels[h]] = refLabels[static_cast<std::size_t>(r)];
        }
    }

    const auto scored = collarMask(ref, numFrames, frameStep, collar);
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, reference = 0;
    for (std::int64_t f = 0; f < numFrames; ++f) {
        const auto frame = static_cast<std::size_t>(f);
        if (!scored[frame])
            continue;
        std::int64_t k = 0, j = 0, correct = 0;
        for (std::size_t r = 0; r < R; ++r)
            k += refActive[r][frame] ? 1 : 0;
        for (std::size_t h = 0; h < H; ++h) {
            if (!hypActive[h][frame])
                continue;
            ++j;
            if (mappedRef[h] >= 0 && refActive[static_cast<std::size_t>(mappedRef[h])][frame])
                ++correct;
        }
        miss += std::max<std::int64_t>(0, k - j);
        falseAlarm += std::max<std::int64_t>(0, j - k);
        confusion += std::min(j, k) - correct;
        reference += k;
    }
    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                     : 0;
    return result;
}

} // namespace corvenna
