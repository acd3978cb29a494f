#pragma once

#include "platform/neural/multi_array.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::neural {

class Model;

// The named buffers a stateful model keeps between predictions (for example the key and value caches of a
// transformer), made zero-filled by Model::makeState(). One state serves every function of the model that
// made it. Predictions with one state take turns; withMultiArray() takes the same turn, so a buffer is never
// read or written while a prediction on another thread uses the state.
class State {
    struct Passkey {};

public:
    State(Passkey, const void* domain, std::map<std::string, MultiArrayPtr, std::less<>> buffers);
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::vector<std::string> bufferNames() const;
    // The buffer of that name. Throws ArrayError for a name the state does not hold.
    MultiArrayPtr buffer(std::string_view name) const;

    template <class Body> decltype(auto) withMultiArray(std::string_view name, Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(*buffer(name));
    }

private:
    friend class Model;

    const void* domain_; // the model the state belongs to
    std::map<std::string, MultiArrayPtr, std::less<>> buffers_;
    std::recursive_mutex mutex_; // recursive: a model's own code may open buffers during its prediction
};

} // namespace platform::neural
