#pragma once

#include "engine/foundation/tts_error.h"

#include <string>

namespace corvenna {

// The error of the PocketTTS engine: the four cases and texts of TTSError, as a type of its own.
class PocketTTSError : public TTSError {
public:
    static PocketTTSError downloadFailed(std::string detail) {
        return {Kind::downloadFailed, std::move(detail)};
    }
    static PocketTTSError corruptedModel(std::string detail) {
        return {Kind::corruptedModel, std::move(detail)};
    }
    static PocketTTSError modelNotFound(std::string detail) {
        return {Kind::modelNotFound, std::move(detail)};
    }
    static PocketTTSError processingFailed(std::string detail) {
        return {Kind::processingFailed, std::move(detail)};
    }

private:
    PocketTTSError(Kind kind, std::string detail) : TTSError(kind, std::move(detail)) {}
};

} // namespace corvenna
