#include "engine/diarization/end_to_end/timeline_segment_builder.h"

namespace corvenna {
namespace {

struct Emitter {
    const DiarizerTimelineConfig& config;
    DiarizerSpeakerMap& speakers;
    std::vector<DiarizerSegment>& finalizedOut;
    std::vector<DiarizerSegment>& tentativeOut;

    void emit(std::int64_t slot, const SegmentScratch& state, bool finalized) const {
        const float activity = state.activeFrameCount < 1
                                   ? 0.0f
                                   : state.activitySum / static_cast<float>(state.activeFrameCount);
        DiarizerSegment segment(slot, state.startFrame, state.endFrame, finalized,
                                config.frameDurationSeconds, activity);
        if (config.storeSegments) {
            auto& speaker = speakers[slot];
            if (!speaker)
                speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), slot);
            speaker->append(segment);
        }
        (finalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
    }
};

} // namespace

void updateSegments(const DiarizerTimelineConfig& config, std::int64_t cursor,
                    std::vector<SegmentScratch>& scratches, DiarizerSpeakerMap& speakers,
                    std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                    std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut) {
    if (predictions.empty() && !addTrailingTentative)
        return;
    const std::int64_t slots = config.numSpeakers;
    if (slots < 1)
        return;
    const Emitter emitter{config, speakers, finalizedOut, tentativeOut};
    const auto n = static_cast<std::int64_t>(predictions.size()) / slots;
    const std::int64_t first = cursor;
    const std::int64_t end = cursor + n;
    const std::int64_t onPad = config.onsetPadFrames;
    const std::int64_t offPad = config.offsetPadFrames;
    const std::int64_t minimumSpan = onPad + offPad + config.minFramesOn;
    const std::int64_t commitLimit = end - config.minFramesOff - (onPad + offPad);
    const std::int64_t trailingEnd = end + offPad;

    for (std::int64_t slot = 0; slot < slots && slot < static_cast<std::int64_t>(scratches.size()); ++slot) {
        SegmentScratch state = scratches[static_cast<std::size_t>(slot)];
        for (std::int64_t f = first; f < end; ++f) {
            const float p = predictions[static_cast<std::size_t>((f - first) * slots + slot)];
            if (!state.speaking) {
                if (!(p > config.onsetThreshold))
                    continue;
                state.unmergedStartFrame = f - onPad;
                state.unmergedActivitySum = evaluationFunction(config.activityType, p);
                state.unmergedActiveFrameCount = 1;
                state.speaking = true;
                if (state.hasSegment) {
                    if (state.endFrame + config.minFramesOff < state.unmergedStartFrame) {
                        emitter.emit(slot, state, isFinalized);
                        state.activitySum = 0;
                        state.activeFrameCount = 0;
                        state.startFrame = state.unmergedStartFrame;
                    }
                    state.hasSegment = false;
                } else {
                    state.startFrame = state.unmergedStartFrame;
                }
            } else if (p >= config.offsetThreshold) {
                state.unmergedActiveFrameCount += 1;
                state.unmergedActivitySum += evaluationFunction(config.activityType, p);
            } else {
                state.speaking = false;
                if (f + offPad >= state.unmergedStartFrame + minimumSpan) {
                    state.activeFrameCount += state.unmergedActiveFrameCount;
                    state.activitySum += state.unmergedActivitySum;
                    state.endFrame = f + offPad;
                    state.hasSegment = true;
                } else {
                    state.hasSegment = state.endFrame != SegmentScratch::noFrame &&
                                       state.endFrame >= state.startFrame + minimumSpan;
                }
            }
        }
        if (isFinalized) {
            if (state.hasSegment && state.endFrame < commitLimit) {
                emitter.emit(slot, state, true);
                state.hasSegment = false;
                state.activitySum = 0;
                state.activeFrameCount = 0;
            }
            scratches[static_cast<std::size_t>(slot)] = state;
        } else if (state.hasSegment) {
            emitter.emit(slot, state, false);
        } else if (state.speaking && addTrailingTentative && trailingEnd >= state.startFrame + minimumSpan) {
            if (state.unmergedStartFrame + minimumSpan <= trailingEnd) {
                state.activeFrameCount += state.unmergedActiveFrameCount;
                state.activitySum += state.unmergedActivitySum;
                state.endFrame = trailingEnd;
            }
            emitter.emit(slot, state, false);
        }
    }
}

} // namespace corvenna
