#pragma once

#include "engine/asr/streaming/unified_config.h"
#include "engine/asr/streaming/unified_rnnt_decoder.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/tokenizer.h"
#include "engine/models/download_types.h"
#include "engine/models/unified_encoder_precision.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The model loading the offline and the streaming unified recognisers share.
struct UnifiedModelLoader {
    // The recogniser's members that a load replaces, in the order it replaces them.
    struct Slots {
        std::shared_ptr<platform::neural::Model>& encoder;
        std::shared_ptr<platform::neural::Model>& decoder;
        std::shared_ptr<platform::neural::Model>& jointDecision;
        std::shared_ptr<const Tokenizer>& tokenizer;
        std::unique_ptr<UnifiedRnntDecoder>& rnntDecoder;
    };

    // Loads the encoder file of the folder (on the processor and the neural engine for int8 when every unit
    // is allowed; a failed int8 load logs the advice to use fp16), then the prediction network and the joint
    // decision on the processor, the vocabulary and a fresh decoder. A failure propagates; the members loaded
    // before it stay replaced.
    // The model folder under `base` through the hub, with one re-download of the encoder file, the prediction
    // network, the joint decision and the vocabulary when loading what is there fails; `loadFolder` loads it.
    static void loadWithRecovery(const std::filesystem::path& base, const std::string& encoderFile,
                                 std::optional<std::string_view> variant,
                                 const DownloadProgressHandler& progressHandler,
                                 const std::function<void(const std::filesystem::path&)>& loadFolder);

    static void load(const std::filesystem::path& folder, const std::string& encoderFile,
                     UnifiedEncoderPrecision precision,
                     const platform::neural::ModelConfiguration& configuration, const UnifiedConfig& config,
                     const AppLogger& logger, Slots slots);
};

} // namespace corvenna
