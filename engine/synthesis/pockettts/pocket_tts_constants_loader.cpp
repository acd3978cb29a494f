#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/safetensors_container.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace corvenna {
namespace {

using LoadError = PocketTtsConstantsLoader::LoadError;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

std::vector<float> rawFloats(std::string_view bytes) {
    return SafetensorsContainer::float32Values(bytes);
}

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::int64_t integerValue(const platform::Json& number) {
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    const double value = number.get<double>();
    if (!(value > -9.2e18))
        return std::numeric_limits<std::int64_t>::min();
    if (!(value < 9.2e18))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

std::string readRequired(const std::filesystem::path& file, const std::string& name) {
    if (!std::filesystem::exists(file))
        throw LoadError::fileNotFound(name);
    return readDataFile(file);
}

} // namespace

LoadError::LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual)
    : Error(kind == Kind::invalidSize
                ? text + " (expected " + std::to_string(expected) + ", actual " + std::to_string(actual) + ")"
                : text),
      kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& languageRoot) {
    const auto folder = languageRoot / "constants_bin";
    PocketTtsConstantsBundle bundle;
    bundle.bosEmbedding = rawFloats(readRequired(folder / "bos_emb.bin", "bos_emb"));
    if (bundle.bosEmbedding.size() != 32)
        throw LoadError::invalidSize("bos_emb", 32, static_cast<std::int64_t>(bundle.bosEmbedding.size()));
    const std::string table = readRequired(folder / "text_embed_table.bin", "text_embed_table");
    bundle.textEmbedTable = rawFloats(table);
    if (table.size() < 4 || bundle.textEmbedTable.size() % 1024 != 0)
        throw LoadError::invalidSize("text_embed_table", 1024,
                                     static_cast<std::int64_t>(bundle.textEmbedTable.size()));
    const std::string model = readRequired(folder / "tokenizer.model", "tokenizer.model");
    try {
        bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(model);
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }
    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(folder);
    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return bundle;
}

std::optional<std::vector<float>>
PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsBin) {
    const auto file = constantsBin / "bos_before_voice.bin";
    if (!std::filesystem::exists(file)) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will "
            "fail until the language pack is updated");
        return std::nullopt;
    }
    auto values = rawFloats(readRequired(file, "bos_before_voice"));
    if (values.size() != 1024)
        throw LoadError::invalidSize("bos_before_voice", 1024, static_cast<std::int64_t>(values.size()));
    return values;
}

std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor>
PocketTtsConstantsLoader::parseSafetensors(std::string_view file, std::string_view label) {
    const std::string prefix = std::string(label) + ".safetensors: ";
    const auto size = static_cast<std::int64_t>(file.size());
    SafetensorsContainer container;
    try {
        container = SafetensorsContainer::open(file);
    } catch (const SafetensorsContainer::OpenError& error) {
        using Failure = SafetensorsContainer::OpenError::Failure;
        switch (error.failure()) {
        case Failure::tooSmall:
            throw LoadError::invalidSize(prefix + "too small", 8, size);
        case Failure::lengthBeyondInt64:
            throw LoadError::invalidSize(prefix + "header length " + std::to_string(error.headerLength()) +
                                             " exceeds Int.max",
                                         std::numeric_limits<std::int64_t>::max(), size);
        case Failure::headerOverflow:
            throw LoadError::invalidSize(prefix + "header overflow", size,
                                         static_cast<std::int64_t>(error.headerLength()));
        case Failure::unparsable:
            throw LoadError::malformed(prefix + "header JSON parse failed: " + error.parserMessage());
        case Failure::notAnObject:
            throw LoadError::malformed(prefix + "header is not a JSON object");
        }
    }
    const auto dataStart = static_cast<std::int64_t>(container.dataStart);
    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, value] : container.header.items()) {
        if (key == "__metadata__" || !value.is_object())
            continue;
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(prefix + "malformed entry '" + key + "'");
        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            if (!dimension.is_number())
                throw LoadError::malformed(prefix + "bad shape for '" + key + "'");
            tensor.shape.push_back(integerValue(dimension));
        }
        if (!(*offsets)[0].is_number() || !(*offsets)[1].is_number())
            throw LoadError::malformed(prefix + "bad offsets for '" + key + "'");
        const std::int64_t begin = integerValue((*offsets)[0]), end = integerValue((*offsets)[1]);
        if (end < begin)
            throw LoadError::invalidSize(prefix + "negative span for '" + key + "'", begin, end);
        if (end > size - dataStart)
            throw LoadError::invalidSize(prefix + "tensor '" + key + "' overflows file", size,
                                         end > std::numeric_limits<std::int64_t>::max() - dataStart
                                             ? std::numeric_limits<std::int64_t>::max()
                                             : dataStart + end);
        // A negative begin would point before the data region, into the header.
        if (begin < 0)
            throw LoadError::malformed(prefix + "negative offset for '" + key + "'");
        tensor.byteOffset = static_cast<std::size_t>(dataStart + begin);
        tensor.byteCount = static_cast<std::size_t>(end - begin);
        tensors[key] = std::move(tensor);
    }
    return tensors;
}

std::string PocketTtsConstantsLoader::sanitizedVoiceName(std::string_view name) {
    std::string kept;
    for (char32_t scalar : platform::unicode::scalars(name)) {
        if (scalar == U'_' || platform::unicode::isLetter(scalar) || platform::unicode::isNumber(scalar))
            platform::unicode::appendScalar(kept, scalar);
    }
    return kept;
}

namespace {

PocketTtsVoiceCacheSnapshot readSnapshot(std::string_view file, const std::string& label) {
    const std::string prefix = label + ".safetensors: ";
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(file, label);
    using Tensor = PocketTtsConstantsLoader::SafetensorsTensor;
    std::map<std::int64_t, const Tensor*> caches, offsets;
    constexpr std::string_view layerPrefix = "transformer.layers.";
    for (const auto& [name, tensor] : tensors) {
        if (!name.starts_with(layerPrefix))
            continue;
        const std::string_view rest = std::string_view(name).substr(layerPrefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos)
            continue;
        const auto index = parseDecimalInteger(rest.substr(0, dot));
        if (!index)
            continue;
        const auto suffix = rest.substr(dot);
        if (suffix == ".self_attn/cache")
            caches.emplace(*index, &tensor);
        else if (suffix == ".self_attn/offset")
            offsets.emplace(*index, &tensor);
    }
    if (caches.empty())
        throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& entry : caches)
        cacheIndices.push_back(entry.first);
    for (const auto& entry : offsets)
        offsetIndices.push_back(entry.first);
    if (cacheIndices != offsetIndices)
        throw LoadError::malformed(prefix + "cache/offset layer indices differ (caches: " +
                                   bracketed(cacheIndices) + ", offsets: " + bracketed(offsetIndices) + ")");
    for (std::size_t p = 0; p < cacheIndices.size(); ++p) {
        if (cacheIndices[p] != static_cast<std::int64_t>(p))
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " +
                                             std::to_string(p) + ")",
                                         static_cast<std::int64_t>(p), cacheIndices[p]);
    }
    const auto& reference = caches.begin()->second->shape;
    if (reference.size() != 5 || reference[0] != 2 || reference[1] != 1 || reference[3] != 16 ||
        reference[4] != 64 || reference[2] < 0 || reference[2] > std::numeric_limits<int>::max())
        throw LoadError::malformed(prefix + "unexpected cache shape " + bracketed(reference));
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = static_cast<int>(reference[2]);
    for (const auto& [index, cache] : caches) {
        const std::string layer = std::to_string(index);
        if (cache->shape != reference)
            throw LoadError::malformed(prefix + "cache shape mismatch at layer " + layer + " (" +
                                       bracketed(cache->shape) + " vs " + bracketed(reference) + ")");
        if (cache->dtype != "F32")
            throw LoadError::malformed(prefix + "layer " + layer + " cache dtype " + cache->dtype +
                                       " (want F32)");
        PocketTtsVoiceCacheSnapshot::LayerCache entry;
        entry.cache = rawFloats(file.substr(cache->byteOffset, cache->byteCount));
        const Tensor& offset = *offsets.at(index);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(prefix + "layer " + layer + " offset shape/dtype unexpected (" +
                                       bracketed(offset.shape) + ", " + offset.dtype + ")");
        if (offset.byteCount < 8)
            throw LoadError::malformed(prefix + "layer " + layer + " offset holds " +
                                       std::to_string(offset.byteCount) + " bytes (want 8)");
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) |
                   static_cast<unsigned char>(file[offset.byteOffset + static_cast<std::size_t>(i)]);
        entry.offset = static_cast<std::int64_t>(bits);
        snapshot.layers.push_back(std::move(entry));
    }
    return snapshot;
}

} // namespace

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view name,
                                                       const std::filesystem::path& languageRoot) {
    const std::string sanitized = sanitizedVoiceName(name);
    if (sanitized.empty())
        throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
    const auto file = languageRoot / "constants_bin" / (sanitized + ".safetensors");
    if (!std::filesystem::exists(file))
        throw LoadError::fileNotFound(sanitized + ".safetensors");
    auto snapshot = readSnapshot(readDataFile(file), sanitized);
    logger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                  std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    return {{}, 0, std::move(snapshot)};
}

} // namespace corvenna
