#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellorquin {

// The inputs of one transcription.
struct TranscriptionRequest {
    std::filesystem::path audioPath;
    std::optional<std::string> endpoint; // the cloud endpoint; none for local transcription
    std::string apiKey;
    std::string model;
    std::string language;
    std::string vocabulary;
    std::string localExecutable;
    std::string localModel;
    std::string provider; // "local" or "cloud"

    friend bool operator==(const TranscriptionRequest&, const TranscriptionRequest&) = default;
};

} // namespace vellorquin
