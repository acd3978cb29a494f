#include "engine/synthesis/supertonic3/supertonic3_vector_estimator.h"

namespace corvenna {

std::optional<Supertonic3Quantization> Supertonic3VectorEstimator::quantization() const {
    if (kind_ == Kind::fp16Dynamic)
        return std::nullopt;
    return quantization_;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
    case Kind::dynamic:
        return "dyn-" + std::string(platform::toString(quantization_));
    case Kind::aneBucketed:
        return "ane-" + std::string(platform::toString(quantization_));
    case Kind::fp16Dynamic:
        break;
    }
    return std::nullopt;
}

} // namespace corvenna
