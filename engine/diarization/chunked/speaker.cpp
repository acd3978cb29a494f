#include "engine/diarization/chunked/speaker.h"

#include "engine/diarization/common/vdsp_operations.h"
#include "engine/foundation/decimal_integer.h"

#include <algorithm>

namespace corvenna {
namespace {

float energy(std::span<const float> values) {
    float sum = 0;
    for (const float value : values)
        sum += value * value;
    return sum;
}

} // namespace

RawEmbedding::RawEmbedding(platform::Uuid segmentId, std::span<const float> embedding,
                           platform::Date timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

RawEmbedding::RawEmbedding(Stored, platform::Uuid segmentId, std::vector<float> embedding,
                           platform::Date timestamp)
    : segmentId_(segmentId), embedding_(std::move(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return RawEmbedding(Stored{}, reader.required<platform::Uuid>("segmentId"),
                        reader.required<std::vector<float>>("embedding"),
                        reader.required<platform::Date>("timestamp"));
}

platform::Json RawEmbedding::toJson() const {
    return {{"segmentId", platform::encodeJson(segmentId_)},
            {"embedding", platform::encodeJson(embedding_)},
            {"timestamp", platform::encodeJson(timestamp_)}};
}

std::string SendableSpeaker::label() const {
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> nameValue,
                 std::span<const float> currentEmbeddingValue, float durationValue,
                 std::optional<platform::Date> createdAtValue, std::optional<platform::Date> updatedAtValue,
                 bool isPermanentValue)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbeddingValue)), duration(durationValue),
      isPermanent(isPermanentValue), id_(id ? std::move(*id) : platform::Uuid::random().string()) {
    this->name = nameValue ? std::move(*nameValue) : id_;
    const auto now = platform::Date::now();
    this->createdAt = createdAtValue.value_or(now);
    this->updatedAt = updatedAtValue.value_or(now);
}

Speaker::Speaker(Stored, std::string id) : id_(std::move(id)) {}

void Speaker::addRawEmbedding(RawEmbedding entry) {
    if (!(energy(entry.embedding()) > 0.01f))
        return;
    if (rawEmbeddings.size() >= maxRawEmbeddings)
        rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(std::move(entry));
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty() || rawEmbeddings.front().embedding().empty())
        return;
    const std::size_t n = rawEmbeddings.front().embedding().size();
    std::vector<float> sum(n, 0.0f);
    std::size_t count = 0;
    for (const auto& entry : rawEmbeddings) {
        if (entry.embedding().size() != n)
            continue;
        for (std::size_t i = 0; i < n; ++i)
            sum[i] += entry.embedding()[i];
        ++count;
    }
    for (auto& value : sum)
        value /= static_cast<float>(count);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = platform::Date::now();
}

void Speaker::updateMainEmbedding(float segmentDuration, std::span<const float> embedding,
                                  platform::Uuid segmentId, float alpha) {
    if (!(energy(embedding) > 0.01f))
        return;
    const auto unit = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, unit, platform::Date::now()));
    if (currentEmbedding.size() == unit.size()) {
        for (std::size_t i = 0; i < unit.size(); ++i)
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * unit[i];
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += segmentDuration;
    updatedAt = platform::Date::now();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, std::optional<std::string> keepName) {
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (joined.size() > maxRawEmbeddings) {
        std::stable_sort(joined.begin(), joined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
            return a.timestamp() > b.timestamp();
        });
        joined.erase(joined.begin() + maxRawEmbeddings, joined.end());
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (keepName)
        name = std::move(*keepName);
    recalculateMainEmbedding();
    updatedAt = platform::Date::now();
    updateCount += other.updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::Uuid& segmentId) {
    const auto found =
        std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                     [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == rawEmbeddings.end())
        return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

SendableSpeaker Speaker::toSendable() const {
    const auto number = parseDecimalInteger(id_);
    const auto hashed = static_cast<std::int64_t>(std::hash<std::string>()(id_) & 0x7fffffffffffffffull);
    return {number.value_or(hashed), name, duration, currentEmbedding, createdAt, updatedAt};
}

Speaker Speaker::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    Speaker speaker(Stored{}, reader.required<std::string>("id"));
    speaker.name = reader.required<std::string>("name");
    speaker.currentEmbedding = reader.required<std::vector<float>>("currentEmbedding");
    speaker.duration = reader.required<float>("duration");
    speaker.createdAt = reader.required<platform::Date>("createdAt");
    speaker.updatedAt = reader.required<platform::Date>("updatedAt");
    speaker.updateCount = reader.required<std::int64_t>("updateCount");
    speaker.rawEmbeddings = reader.required<std::vector<RawEmbedding>>("rawEmbeddings");
    speaker.isPermanent = reader.required<bool>("isPermanent");
    return speaker;
}

platform::Json Speaker::toJson() const {
    return {{"id", id_},
            {"name", name},
            {"currentEmbedding", platform::encodeJson(currentEmbedding)},
            {"duration", duration},
            {"createdAt", platform::encodeJson(createdAt)},
            {"updatedAt", platform::encodeJson(updatedAt)},
            {"updateCount", updateCount},
            {"rawEmbeddings", platform::encodeJson(rawEmbeddings)},
            {"isPermanent", isPermanent}};
}

} // namespace corvenna
