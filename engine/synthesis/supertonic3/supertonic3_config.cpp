#include "engine/synthesis/supertonic3/supertonic3_config.h"

#include "engine/foundation/data_file.h"

namespace corvenna {
namespace {

int positive(const platform::JsonObjectReader& reader, std::string_view key) {
    const int value = reader.required<int>(key);
    if (value <= 0)
        platform::throwDecodeError(platform::joinPath(reader.path(), key), "a whole number greater than 0");
    return value;
}

// The object under the key; throws when the key is missing or holds something else.
const platform::Json& object(const platform::Json& parent, std::string_view key, std::string_view path) {
    const auto found = parent.find(key);
    if (found == parent.end() || found->is_null())
        platform::throwDecodeError(platform::joinPath(path, key), "a value (the key is required)");
    if (!found->is_object())
        platform::throwDecodeError(platform::joinPath(path, key), "an object");
    return *found;
}

} // namespace

Supertonic3Config Supertonic3Config::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader aeReader(object(json, "ae", path), platform::joinPath(path, "ae"));
    const platform::JsonObjectReader ttlReader(object(json, "ttl", path), platform::joinPath(path, "ttl"));
    Supertonic3Config config;
    config.ae.sampleRate = positive(aeReader, "sample_rate");
    config.ae.baseChunkSize = positive(aeReader, "base_chunk_size");
    config.ttl.chunkCompressFactor = positive(ttlReader, "chunk_compress_factor");
    config.ttl.latentDim = positive(ttlReader, "latent_dim");
    return config;
}

platform::Json Supertonic3Config::toJson() const {
    return {{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
            {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

Supertonic3Config Supertonic3Config::load(const std::filesystem::path& file) {
    return fromJson(platform::parseJson(readDataFile(file, "the settings file ")));
}

} // namespace corvenna
