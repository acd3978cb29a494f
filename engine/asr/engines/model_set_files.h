#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "engine/models/repo.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna {

// The download and model-loading steps the Canary, Paraformer and SenseVoice sets share; `label` names the
// set in messages ("Paraformer", "SenseVoice").

// The repository's folder under the models root. Without `force`, a folder where no required file is
// incomplete is returned without network access ("<label> models already present at: <path>"); with it, the
// folder is deleted first (a failed deletion is ignored). Download errors pass through unchanged. The start
// message reads "Downloading <label> models<detail> from HuggingFace...".
std::filesystem::path downloadModelSet(Repo repo, std::string_view label, const ModelNameSet& requiredFiles,
                                       std::optional<std::string_view> variant, bool force,
                                       const AppLogger& logger,
                                       const DownloadProgressHandler& progressHandler, std::stop_token stop,
                                       std::string_view detail = {});

// "<name>.mlmodelc", else "<name>.mlpackage" compiled at load time, on the compute units; ASRError
// processingFailed "<label> model not found: <name>" when neither is there.
std::shared_ptr<platform::neural::Model> loadSetModel(std::string_view label, std::string_view name,
                                                      const std::filesystem::path& folder,
                                                      platform::neural::ComputeUnits units);

} // namespace corvenna
