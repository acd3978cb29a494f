#pragma once

#include <filesystem>

namespace corvenna {

// Where a segmentation model and an embedding model lie.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;

    friend bool operator==(const ModelPaths&, const ModelPaths&) = default;
};

} // namespace corvenna
