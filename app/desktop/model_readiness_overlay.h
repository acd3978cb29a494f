#pragma once

#include <string>

namespace vellorquin {

// The floating notice of the resident recogniser's state.
class ModelReadinessOverlay {
public:
    virtual ~ModelReadinessOverlay() = default;

    virtual void update(const std::string& message, bool ready) = 0;
    virtual void hide() = 0;
};

} // namespace vellorquin
