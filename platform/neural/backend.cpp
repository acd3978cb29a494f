#include "platform/neural/backend.h"

#include "platform/neural/onnx/onnx_backend.h"

#include <mutex>
#include <utility>

namespace platform::neural {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<const Backend>> backends{std::make_shared<OnnxBackend>()};
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void registerBackend(std::shared_ptr<const Backend> backend) {
    if (!backend)
        return;
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.backends.push_back(std::move(backend));
}

std::vector<std::shared_ptr<const Backend>> registeredBackends() {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.backends;
}

} // namespace platform::neural
