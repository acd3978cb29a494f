#include "engine/voice/vad_state.h"

namespace corvenna {

VadState VadState::initial() {
    return {std::vector<float>(128, 0.0f), std::vector<float>(128, 0.0f),
            std::vector<float>(static_cast<std::size_t>(contextLength), 0.0f)};
}

} // namespace corvenna
