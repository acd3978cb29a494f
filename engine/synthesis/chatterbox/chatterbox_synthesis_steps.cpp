#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"

#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"
#include "platform/task.h"

namespace corvenna::ChatterboxSynthesisSteps {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

std::span<const float> tableRow(const ChatterboxTable& table, std::int64_t row, std::int64_t width,
                                std::string_view name) {
    if (row < 0 || row >= table.rows || table.cols != width ||
        static_cast<std::int64_t>(table.values.size()) < table.rows * table.cols)
        throw ChatterboxError::processingFailed(std::string(name) + " has no row " + std::to_string(row));
    return table.row(row);
}

std::vector<float> outputValues(const platform::neural::FeatureProvider& outputs, std::string_view model,
                                std::string_view name, std::int64_t needed) {
    const auto array = outputs.multiArray(name);
    if (!array)
        throw ChatterboxError::processingFailed(std::string(model) + " output missing");
    auto values = ChatterboxMLSupport::floatBuffer(*array);
    if (static_cast<std::int64_t>(values.size()) < needed) {
        throw ChatterboxError::processingFailed(std::string(model) + " output \"" + std::string(name) +
                                                "\" holds " + std::to_string(values.size()) + " values; " +
                                                std::to_string(needed) + " needed");
    }
    return values;
}

} // namespace corvenna::ChatterboxSynthesisSteps
