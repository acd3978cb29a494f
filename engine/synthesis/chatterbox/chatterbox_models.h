#pragma once

#include "engine/models/download_types.h"
#include "engine/synthesis/chatterbox/chatterbox_tables.h"
#include "engine/synthesis/chatterbox/chatterbox_tokenizer.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvenna {

// One loaded multilingual model set. Complete once made and never changed; copies share the models, the
// tokenizer and the tables.
struct ChatterboxModels {
    std::shared_ptr<const platform::neural::Model> prefill;
    std::shared_ptr<const platform::neural::Model> decode; // keeps its key/value caches in its state
    std::shared_ptr<const platform::neural::Model> flow;
    std::shared_ptr<const platform::neural::Model> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // Finds or downloads the model folder below the cache root (default: "Models" in the synthesis cache),
    // opens the four models and reads the tokenizer, tables and default voice, repairing the auxiliary files
    // once. Throws ChatterboxError, the download's and the runtime's errors.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& cacheRoot = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = nullptr,
                                 std::stop_token stop = {});
};

} // namespace corvenna
