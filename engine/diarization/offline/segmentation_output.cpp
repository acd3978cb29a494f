#include "engine/diarization/offline/segmentation_output.h"

#include <stdexcept>

namespace corvenna {

FrameMatrix FrameMatrix::fromRows(const std::vector<std::vector<float>>& rows) {
    FrameMatrix matrix;
    matrix.rows = static_cast<std::int64_t>(rows.size());
    matrix.columns = rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size());
    matrix.values.reserve(rows.size() * static_cast<std::size_t>(matrix.columns));
    for (const auto& row : rows) {
        if (static_cast<std::int64_t>(row.size()) != matrix.columns)
            throw std::invalid_argument("Frame rows must all have the same length");
        matrix.values.insert(matrix.values.end(), row.begin(), row.end());
    }
    return matrix;
}

const FrameMatrix& SegmentationOutput::weights(std::int64_t chunk) const {
    static const FrameMatrix empty;
    if (chunk < 0 || chunk >= static_cast<std::int64_t>(speakerWeights.size()) ||
        !speakerWeights[static_cast<std::size_t>(chunk)])
        return empty;
    return *speakerWeights[static_cast<std::size_t>(chunk)];
}

} // namespace corvenna
