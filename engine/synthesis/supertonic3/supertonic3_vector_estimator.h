#pragma once

#include "platform/enum_names.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvenna {

// The quantization of a vector-estimator variant.
enum class Supertonic3Quantization { int8, int6, int4 };

// Which vector estimator runs the flow-matching steps: one dynamic-length model of a quantization, three
// fixed-length bucket models (128, 256, 512 latent steps) of a quantization, or the plain float16 model.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) {
        return {Kind::aneBucketed, q};
    }
    static Supertonic3VectorEstimator fp16Dynamic() {
        return {Kind::fp16Dynamic, Supertonic3Quantization::int8};
    }
    // Bucketed, int4.
    static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const { return kind_; }
    // None for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const;
    // "dyn-<q>", "ane-<q>", or none for fp16Dynamic: the variant word of the repository's file table.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator& other) const {
        return kind_ == other.kind_ && (kind_ == Kind::fp16Dynamic || quantization_ == other.quantization_);
    }

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization q) : kind_(kind), quantization_(q) {}
    Kind kind_;
    Supertonic3Quantization quantization_;
};

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::Supertonic3Quantization> {
    static constexpr std::array<std::pair<corvenna::Supertonic3Quantization, std::string_view>, 3> names{{
        {corvenna::Supertonic3Quantization::int8, "int8"},
        {corvenna::Supertonic3Quantization::int6, "int6"},
        {corvenna::Supertonic3Quantization::int4, "int4"},
    }};
};
