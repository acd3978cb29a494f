#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

class RnntDecoderError : public Error {
public:
    // "RNNT decoder missing expected output: " and the output's name.
    static RnntDecoderError missingOutput(const std::string& name) {
        return RnntDecoderError("RNNT decoder missing expected output: " + name, name);
    }
    const std::string& outputName() const noexcept { return outputName_; }

private:
    RnntDecoderError(const std::string& message, std::string name)
        : Error(message), outputName_(std::move(name)) {}
    std::string outputName_;
};

// Greedy RNN-T decoding of one streaming encoder output at a time, with an end-of-utterance token that ends
// the chunk's decoding. The prediction network's state and the last token run on from chunk to chunk. Runs on
// two models ("decoder" and a joint whose "token_id" is the decision) or on one fused model. One owner; not
// safe for concurrent use.
class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;    // never blank, never end-of-utterance
        std::vector<std::int64_t> tokenFrames; // encoder frame of each token within this output
        bool eouDetected = false;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    RnntDecoder(std::shared_ptr<platform::neural::Model> decoderModel,
                std::shared_ptr<platform::neural::Model> jointModel,
                std::shared_ptr<platform::neural::Model> fusedModel = nullptr);

    void resetState();

    // Decodes frames [skipFrames, min(T, validOutLen)) of an encoder output shaped [1, D, T]. The time offset
    // has no effect. Throws RnntDecoderError, ASRError.processingFailed for an output of another shape, the
    // runtime's errors, and platform::CancellationError when stop is requested (checked before every step);
    // steps taken before a failure keep their effect on the state.
    DecodeResult decodeWithEOU(const platform::neural::MultiArray& encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen,
                               std::stop_token stop = {});

    std::int32_t lastToken() const { return lastToken_; }
    const platform::neural::MultiArrayPtr& hState() const { return hState_; }
    const platform::neural::MultiArrayPtr& cState() const { return cState_; }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

private:
    struct Step {
        std::int32_t token;
        platform::neural::MultiArrayPtr h;
        platform::neural::MultiArrayPtr c;
    };
    Step referenceStep(const platform::neural::MultiArrayPtr& encoderStep);
    Step fusedStep(const platform::neural::MultiArrayPtr& encoderStep);
    platform::neural::MultiArrayPtr targets() const;

    std::shared_ptr<platform::neural::Model> decoderModel_;
    std::shared_ptr<platform::neural::Model> jointModel_;
    std::shared_ptr<platform::neural::Model> fusedModel_;
    platform::neural::MultiArrayPtr hState_;
    platform::neural::MultiArrayPtr cState_;
    std::int32_t lastToken_ = blankId;
};

} // namespace corvenna
