#pragma once

#include "engine/models/chatterbox_nano_output_capacity.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_tokenizer.h"
#include "engine/synthesis/chatterbox/chatterbox_tables.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvenna {

// One loaded Nano model set, for one output capacity. Complete once made and never changed; copies share
// the models, the tokenizer and the tables.
struct ChatterboxNanoModels {
    std::shared_ptr<const platform::neural::Model> prefill;
    std::shared_ptr<const platform::neural::Model> decode; // keeps its key/value caches in its state
    std::shared_ptr<const platform::neural::Model> flow;
    std::shared_ptr<const platform::neural::Model> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // As ChatterboxModels::load, with the capacity's flow and vocoder and the five Nano auxiliary files.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& cacheRoot,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler& progressHandler = nullptr,
                                     std::stop_token stop = {});
};

} // namespace corvenna
