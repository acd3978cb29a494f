#pragma once

#include <filesystem>

namespace vellorquin {

// Installation of the speaker models in "Models/Diarization" of the library folder. Construction downloads
// nothing; the store keeps the one instance for the pages.
class DiarizationModelService {
public:
    virtual ~DiarizationModelService() = default;

    // True when the speaker models are installed and verified.
    virtual bool isInstalled() const = 0;
    // The folder of the speaker models.
    virtual std::filesystem::path directory() const = 0;
};

} // namespace vellorquin
