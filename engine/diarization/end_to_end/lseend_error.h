#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The LS-EEND components' errors. The message travels as the payload (message()); what() is the generic
// description the error has always had, naming the case by its number.
class LSEENDError : public Error {
public:
    enum class Kind {
        initializationFailed,
        inferenceFailed,
        invalidInputSize,
        notInitialized,
        invalidAudioData
    };

    static LSEENDError initializationFailed(const std::string& message) {
        return {Kind::initializationFailed, message};
    }
    static LSEENDError inferenceFailed(const std::string& message) {
        return {Kind::inferenceFailed, message};
    }
    static LSEENDError invalidInputSize(const std::string& message) {
        return {Kind::invalidInputSize, message};
    }
    static LSEENDError notInitialized() { return {Kind::notInitialized, {}}; }
    // Samples that are not finite, refused before anything is queued.
    static LSEENDError invalidAudioData(const std::string& message) {
        return {Kind::invalidAudioData, message};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    LSEENDError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace corvenna
