#include "engine/synthesis/supertonic3/supertonic3_voice_style.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/supertonic3/supertonic3_constants.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"

namespace corvenna {
namespace {

namespace C = Supertonic3Constants;

std::vector<float> flattened(const Supertonic3VoiceStyleData::Component& component) {
    // Called once the dims are checked, so their product is small and positive.
    std::size_t product = 1;
    for (const std::int64_t dim : component.dims)
        product *= static_cast<std::size_t>(dim);
    std::vector<float> values;
    values.reserve(product);
    for (const auto& outer : component.data)
        for (const auto& inner : outer)
            values.insert(values.end(), inner.begin(), inner.end());
    return values;
}

} // namespace

Supertonic3VoiceStyleData::Component
Supertonic3VoiceStyleData::Component::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::vector<std::vector<std::vector<float>>>>("data"),
            reader.required<std::vector<std::int64_t>>("dims"), reader.required<std::string>("type")};
}

platform::Json Supertonic3VoiceStyleData::Component::toJson() const {
    return {{"data", data}, {"dims", dims}, {"type", type}};
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJson(const platform::Json& json,
                                                              std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<Component>("style_ttl"), reader.required<Component>("style_dp")};
}

platform::Json Supertonic3VoiceStyleData::toJson() const {
    return {{"style_ttl", styleTtl.toJson()}, {"style_dp", styleDp.toJson()}};
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = readDataFile(file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::fromJson(platform::parseJson(bytes));
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), "decode: " + std::string(error.what()));
    }
    const std::vector<std::int64_t> ttlShape{1, C::ttlStyleTokens, C::ttlStyleDim};
    const std::vector<std::int64_t> dpShape{1, C::dpStyleTokens, C::dpStyleDim};
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
    return {file.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp),
            data.styleDp.dims};
}

} // namespace corvenna
