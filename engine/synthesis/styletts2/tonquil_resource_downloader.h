#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/tonquil_variant.h"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace corvenna {

// Puts the compiled models of one Tonquil variant into the model cache (the synthesis cache + "Models", or a
// caller's folder), downloading the variant's repository when one of its nine files is missing.
namespace TonquilResourceDownloader {

// Category "TonquilResourceDownloader".
const AppLogger& logger();

// The variant's repository folder under (directory or the default root). A failed download is
// TonquilError::downloadFailed with the cause; a cancellation passes through.
std::filesystem::path ensureModels(TonquilVariant variant,
                                   const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});

} // namespace TonquilResourceDownloader
} // namespace corvenna
