#pragma once

#include "engine/synthesis/kokoro/kokoro_ane_v3_native_source.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// The bucketed newer Kokoro generation: the four front stages, then either a fixed-length decoder with the
// CPU harmonic source and the source generator, or the flexible noise, vocoder and tail models. Built whole
// from three folders ("base", "fast", "decoder") or not at all; runs are serialised.
class KokoroAneV3Pipeline {
public:
    struct Result {
        std::vector<float> samples; // 600 per acoustic frame, 24 kHz
        std::int64_t acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations;
        std::map<std::string, double> timings; // milliseconds per model key, plus "NativeSource"
        bool usedFastVocoder = false;
    };

    // Loads "native-source.json" from the fast folder, the seven base models, "Albert_<b>" for every
    // "KokoroAlbert_<b>" of the fast folder, "Decoder_<b>" for every "KokoroDecoderPre_<b>" of the decoder
    // folder, and the source generator. A model found only as a package (".mlpackage") is compiled once into
    // a ".mlmodelc" folder beside it. Throws KokoroAneV3Error missingModel "Static buckets" when either
    // bucket list is empty, missingModel naming the file of a model that is absent; other errors pass
    // through.
    KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory,
                        const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);

    const std::vector<std::int64_t>& albertBuckets() const { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const { return decoderBuckets_; }

    // One piece: 2 ... 512 token ids of 0 ... 177, the 256-value style row (timbre half first) and a speed in
    // the positive half-precision range. Throws KokoroAneV3Error for bad input or model outputs,
    // platform::CancellationError when `stop` is requested before a prediction; model errors pass through.
    Result synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
                      std::stop_token stop = {}) const;

    // A float16 copy of a [1, L0] or [1, R, L0] float16 array whose last axis is cut or zero-padded to
    // `length`. Throws KokoroAneV3Error invalidInput "Invalid resize shape" for any other array or length
    // < 1.
    static platform::neural::MultiArrayPtr resizeTime(const platform::neural::MultiArray& array,
                                                      std::int64_t length);

    // The sizes after the prefix of the folder's ".mlmodelc" and ".mlpackage" entries, ascending, once each.
    static std::vector<std::int64_t> buckets(const std::filesystem::path& folder, std::string_view prefix);

private:
    Result run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
               const std::stop_token& stop) const;

    KokoroAneV3NativeSource source_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    std::map<std::string, std::shared_ptr<platform::neural::Model>, std::less<>> models_;
    mutable std::mutex lock_;
};

} // namespace corvenna
