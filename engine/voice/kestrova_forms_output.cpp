#include "engine/voice/kestrova_forms_output.h"

#include "engine/voice/kestrova_forms_error.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

constexpr std::size_t kSlots = 32;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

} // namespace

KestrovaFormsOutput::KestrovaFormsOutput(std::span<const float> allLogits,
                                         std::span<const float> modelProbabilities,
                                         std::int64_t optionCount) {
    if (optionCount < 2 || optionCount > static_cast<std::int64_t>(kSlots) || allLogits.size() != kSlots ||
        modelProbabilities.size() != kSlots)
        throw KestrovaFormsError::invalidOutput("Unexpected output size");
    if (!allFinite(allLogits) || !allFinite(modelProbabilities))
        throw KestrovaFormsError::invalidOutput("Model outputs contain a nonfinite value");
    if (!std::all_of(modelProbabilities.begin(), modelProbabilities.end(),
                     [](float p) { return p >= 0.0f && p <= 1.0f; }))
        throw KestrovaFormsError::invalidOutput("Probabilities must be between zero and one");
    const auto count = static_cast<std::size_t>(optionCount);
    if (!std::all_of(modelProbabilities.begin() + static_cast<std::ptrdiff_t>(count),
                     modelProbabilities.end(), [](float p) { return p == 0.0f; }))
        throw KestrovaFormsError::invalidOutput("Padded options received probability mass");

    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(count));
    rawProbabilities.assign(modelProbabilities.begin(),
                            modelProbabilities.begin() + static_cast<std::ptrdiff_t>(count));
    const double largest = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials(count);
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        exponentials[k] = std::exp(static_cast<double>(logits[k]) - largest);
        sum += exponentials[k];
    }
    probabilities.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        probabilities[k] = static_cast<float>(exponentials[k] / sum);
    selectedIndex = std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin();
}

} // namespace corvenna
