#pragma once

#include "engine/voice/operation_turn.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// Runs the voice-enhancement model block by block over audio that arrives in pieces. The caller feeds
// microphone samples with the matching far-end reference samples (16 kHz mono, equal counts per call) and
// gets the enhanced samples that are ready; flush() ends the clip and returns the rest, so that a clip's
// output has exactly its input's length, aligned with it (the model's 256-sample output delay is hidden).
//
// The model contract: inputs "mic" and "ref" of samplesPerCall elements; state inputs "in_<name>", each fed
// from the output "out_<name>" of the previous call (zeros at the start of a clip); output "enhanced".
//
// enhance, flush and reset take the stream's turn: from several threads they run one at a time, in the order
// they asked. A call whose stop token fires while it waits leaves the queue with
// platform::CancellationError; once it holds the turn, a cancellation before its work keeps the clip, and one
// during its work ends the clip. Any failure of enhance or flush ends the clip; the stream stays usable.
// Streams over one model are independent and may predict at the same time.
class LocalVqeStream {
public:
    // Checks the model's inputs and state pairs; LocalVqeError::modelLoadingFailed when they do not fit.
    LocalVqeStream(std::shared_ptr<platform::neural::Model> model, std::int64_t samplesPerCall);
    LocalVqeStream(const LocalVqeStream&) = delete;
    LocalVqeStream& operator=(const LocalVqeStream&) = delete;

    std::int64_t samplesPerCall() const { return samplesPerCall_; }
    std::size_t stateCount() const { return stateNames_.size(); }
    // The state base names, sorted.
    const std::vector<std::string>& stateNames() const { return stateNames_; }

    // The enhanced samples that became ready, possibly none. Unequal counts are LocalVqeError::lengthMismatch
    // and NaN or infinite samples std::invalid_argument, both before the turn is taken and with the clip left
    // as it was.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stop = {});
    // The rest of the clip, then a new clip; nothing (and no model call) when nothing was fed.
    std::vector<float> flush(std::stop_token stop = {});
    // Drops the clip without output.
    void reset(std::stop_token stop = {});

    // Operations waiting for the stream's turn now.
    std::size_t waitingOperations() const { return turn_.waiting(); }

private:
    using StateMap = std::map<std::string, platform::neural::MultiArrayPtr, std::less<>>;

    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        std::stop_token stop);
    std::vector<float> flushExclusive(std::stop_token stop);
    std::vector<float> emit(std::vector<float> block);
    std::vector<float> runCall(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stop);
    void clearClip();
    StateMap zeroStates() const;

    std::shared_ptr<platform::neural::Model> model_;
    std::int64_t samplesPerCall_;
    platform::neural::MultiArrayPtr micInput_;
    platform::neural::MultiArrayPtr refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, platform::neural::Shape, std::less<>> stateShapes_;

    // The clip, touched only by the holder of the turn.
    StateMap states_; // empty: zeros are made before the next call
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = 256;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    OperationTurn turn_;
};

} // namespace corvenna
