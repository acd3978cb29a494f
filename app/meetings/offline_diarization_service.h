#pragma once

namespace vellorquin {

// Speaker labelling of saved meeting recordings. Construction loads nothing; the store keeps the one
// instance for the processing task.
class OfflineDiarizationService {
public:
    virtual ~OfflineDiarizationService() = default;
};

} // namespace vellorquin
