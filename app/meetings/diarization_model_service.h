#pragma once

namespace vellorquin {

// Installation of the speaker models in "Models/Diarization" of the library folder. Construction downloads
// nothing; the store keeps the one instance for the pages.
class DiarizationModelService {
public:
    virtual ~DiarizationModelService() = default;
};

} // namespace vellorquin
