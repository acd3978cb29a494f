#include "engine/diarization/common/chunk_embedding.h"

namespace corvenna {

ChunkEmbedding ChunkEmbedding::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return ChunkEmbedding{
        reader.required<std::string>("speakerId"),     reader.required<std::int64_t>("chunkIndex"),
        reader.required<std::int64_t>("speakerIndex"), reader.required<double>("startTimeSeconds"),
        reader.required<double>("endTimeSeconds"),     reader.required<std::vector<float>>("embedding256"),
        reader.required<std::vector<double>>("rho128")};
}

platform::Json ChunkEmbedding::toJson() const {
    return platform::Json{{"speakerId", speakerId},
                          {"chunkIndex", chunkIndex},
                          {"speakerIndex", speakerIndex},
                          {"startTimeSeconds", startTimeSeconds},
                          {"endTimeSeconds", endTimeSeconds},
                          {"embedding256", embedding256},
                          {"rho128", rho128}};
}

} // namespace corvenna
