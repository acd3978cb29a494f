#include "engine/foundation/tts_error.h"

namespace corvenna {

TTSError::TTSError(Kind kind, std::string detail)
    : Error(description(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

std::string TTSError::description(Kind kind, const std::string& detail) {
    switch (kind) {
    case Kind::downloadFailed:
        return "Download failed: " + detail;
    case Kind::corruptedModel:
        return "Model " + detail + " is corrupted";
    case Kind::modelNotFound:
        return "Model " + detail + " not found";
    case Kind::processingFailed:
        return "Processing failed: " + detail;
    }
    return detail;
}

} // namespace corvenna
