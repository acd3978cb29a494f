#include "engine/diarization/end_to_end/lseend_metadata.h"

#include "engine/diarization/end_to_end/lseend_error.h"

#include <cctype>
#include <cmath>
#include <string>

namespace corvenna {
namespace {

// Foundation's convert-from-snake-case: split at underscores, lower-case the first word, capitalise the
// others.
std::string camelCase(const std::string& key) {
    if (key.find('_') == std::string::npos)
        return key;
    std::string result;
    bool first = true;
    std::size_t start = 0;
    while (start <= key.size()) {
        const auto end = std::min(key.find('_', start), key.size());
        std::string word = key.substr(start, end - start);
        if (!word.empty()) {
            for (auto& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!first)
                word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            result += word;
            first = false;
        }
        start = end + 1;
    }
    return result;
}

} // namespace

std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0)
        return 0;
    std::int64_t size = 1;
    while (size < winLength)
        size *= 2;
    return size;
}

LSEENDMetadata LSEENDMetadata::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    platform::Json converted = platform::Json::object();
    for (const auto& [key, value] : json.items())
        converted[camelCase(key)] = value;
    const platform::JsonObjectReader reader(converted, path);
    LSEENDMetadata m;
    m.chunkSize = reader.required<std::int64_t>("chunkSize");
    m.frameDurationSeconds = reader.required<float>("frameDurationSeconds");
    m.maxSpeakers = reader.required<std::int64_t>("maxSpeakers");
    m.sampleRate = reader.required<std::int64_t>("sampleRate");
    m.maxNspks = reader.required<std::int64_t>("maxNspks");
    m.hopLength = reader.required<std::int64_t>("hopLength");
    m.winLength = reader.required<std::int64_t>("winLength");
    m.nMels = reader.required<std::int64_t>("nMels");
    m.contextSize = reader.required<std::int64_t>("contextSize");
    m.subsampling = reader.required<std::int64_t>("subsampling");
    m.convDelay = reader.required<std::int64_t>("convDelay");
    m.nUnits = reader.required<std::int64_t>("nUnits");
    m.nHeads = reader.required<std::int64_t>("nHeads");
    m.encNLayers = reader.required<std::int64_t>("encNLayers");
    m.decNLayers = reader.required<std::int64_t>("decNLayers");
    m.convKernelSize = reader.required<std::int64_t>("convKernelSize");
    return m;
}

platform::Json LSEENDMetadata::toJson() const {
    return {{"chunkSize", chunkSize},     {"frameDurationSeconds", frameDurationSeconds},
            {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
            {"maxNspks", maxNspks},       {"hopLength", hopLength},
            {"winLength", winLength},     {"nMels", nMels},
            {"contextSize", contextSize}, {"subsampling", subsampling},
            {"convDelay", convDelay},     {"nUnits", nUnits},
            {"nHeads", nHeads},           {"encNLayers", encNLayers},
            {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}};
}

void LSEENDMetadata::validate() const {
    constexpr std::int64_t largest = 1 << 20;
    const auto within = [&](const char* key, std::int64_t value, std::int64_t minimum) {
        if (value < minimum || value > largest)
            throw LSEENDError::initializationFailed(
                std::string("Model metadata ") + key + " must lie between " + std::to_string(minimum) +
                " and " + std::to_string(largest) + ", not " + std::to_string(value));
    };
    within("chunk_size", chunkSize, 1);
    within("max_speakers", maxSpeakers, 1);
    within("sample_rate", sampleRate, 1);
    within("max_nspks", maxNspks, 1);
    within("hop_length", hopLength, 1);
    within("win_length", winLength, 1);
    within("n_mels", nMels, 1);
    within("context_size", contextSize, 0);
    within("subsampling", subsampling, 1);
    within("conv_delay", convDelay, 0);
    within("n_units", nUnits, 1);
    within("n_heads", nHeads, 1);
    within("enc_n_layers", encNLayers, 1);
    within("dec_n_layers", decNLayers, 1);
    within("conv_kernel_size", convKernelSize, 1);
    if (headDim() < 1)
        throw LSEENDError::initializationFailed("Model metadata n_units must be at least n_heads");
    if (contextSize - subsampling + 1 < 0)
        throw LSEENDError::initializationFailed(
            "Model metadata context_size must be at least subsampling - 1");
    if (nFFT() / 2 < hopLength)
        throw LSEENDError::initializationFailed(
            "Model metadata hop_length must be at most half the FFT length");
    if (!(frameDurationSeconds > 0) || !std::isfinite(frameDurationSeconds))
        throw LSEENDError::initializationFailed("Model metadata frame_duration_seconds must be positive");
}

} // namespace corvenna
