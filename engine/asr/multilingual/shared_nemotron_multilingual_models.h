#pragma once

#include "engine/asr/multilingual/nemotron_multilingual_streaming_config.h"
#include "engine/asr/multilingual/nemotron_multilingual_tokenizer.h"
#include "platform/neural/model.h"

#include <memory>

namespace corvenna {

// The loaded models of one multilingual variant, made once by
// StreamingNemotronMultilingualAsrManager::preloadShared and handed to any number of recognisers, each of
// which keeps only its own stream state. Never changed after it is made; copies share the model and
// vocabulary objects, which live while any copy or stream holds them. Absent models are null; of the three
// fused models at most one is set (argmax, else noencproj, else decoder_joint).
struct SharedNemotronMultilingualModels {
    std::shared_ptr<platform::neural::Model> encoder; // always set
    std::shared_ptr<platform::neural::Model> decoder;
    std::shared_ptr<platform::neural::Model> joint;
    std::shared_ptr<platform::neural::Model> decoderJoint;
    std::shared_ptr<platform::neural::Model> decoderJointArgmax;
    std::shared_ptr<platform::neural::Model> decoderJointNoEncProj;
    std::shared_ptr<platform::neural::Model> jointNoEncProjBatched;
    // The encoder declares states: each stream then keeps its caches in a state of its own.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    // The configuration the set was loaded with (the batched joint may have had its own compute units).
    platform::neural::ModelConfiguration mlConfiguration;
};

} // namespace corvenna
