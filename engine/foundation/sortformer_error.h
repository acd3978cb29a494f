#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The Sortformer diarizers' errors; what() is the description.
class SortformerError : public Error {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(const std::string& message);
    static SortformerError preprocessorFailed(const std::string& message);
    static SortformerError inferenceFailed(const std::string& message);
    static SortformerError invalidState(const std::string& message);
    static SortformerError configurationError(const std::string& message);
    static SortformerError insufficientChunkLength(const std::string& message);
    static SortformerError insufficientPredsLength(const std::string& message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; } // the payload; empty for the last two

private:
    SortformerError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace corvenna
