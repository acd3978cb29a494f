#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/neural/model_description.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {

// Which output of the Mimi decoder is the audio and which output feeds each state input on the next call.
struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        friend bool operator==(const StatePair&, const StatePair&) = default;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;                        // in the fixed state order
    std::map<std::string, platform::neural::Shape> stateShapes; // every input but "latent" with a shape

    class DiscoveryError : public Error {
    public:
        using Error::Error;
    };

    // Throws DiscoveryError: no [1, 1, 1920] output, or a state input without an output of its shape.
    static PocketTtsMimiKeys discover(const platform::neural::ModelDescription& description);
};

} // namespace corvenna
