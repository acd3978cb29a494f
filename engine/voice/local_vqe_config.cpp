#include "engine/voice/local_vqe_config.h"

#include "engine/models/model_names.h"

namespace corvenna {

std::string LocalVqeConfig::modelFile() const {
    return ModelNames::LocalVQE::modelFile(variant, chunk);
}

std::string LocalVqeConfig::variantKey() const {
    return ModelNames::LocalVQE::variantKey(variant, chunk);
}

} // namespace corvenna
