#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/little_endian.h"
#include "engine/models/repo.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"
#include "platform/enum_names.h"
#include "platform/json.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace corvenna::KokoroAneV3Assets {
namespace {

namespace fs = std::filesystem;

bool supported(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::english || variant == KokoroAneVariant::mandarin ||
           variant == KokoroAneVariant::japanese;
}

std::vector<std::string_view> voicePrefixes(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return {"af_", "am_", "bf_", "bm_"};
    case KokoroAneVariant::mandarin:
        return {"zf_", "zm_"};
    case KokoroAneVariant::japanese:
        return {"jf_", "jm_"};
    default:
        return {};
    }
}

std::optional<std::string> readWhole(const fs::path& file) {
    try {
        return readDataFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// English "af_heart" and every Mandarin or Japanese voice are raw files; other English voices come as JSON.
std::string remoteVoicePath(std::string_view voice, KokoroAneVariant variant) {
    const std::string name(voice);
    switch (variant) {
    case KokoroAneVariant::mandarin:
        return std::string(*subPath(Repo::kokoroAneZh)) + "/voices/" + name + ".bin";
    case KokoroAneVariant::japanese:
        return std::string(*subPath(Repo::kokoroAneJa)) + "/voices/" + name + ".bin";
    default:
        return voice == "af_heart" ? std::string(*subPath(Repo::kokoroAne)) + "/" + name + ".bin"
                                   : "voices/" + name + ".json";
    }
}

} // namespace

void validateVariant(KokoroAneVariant variant) {
    if (!supported(variant))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 currently supports English, Japanese and Mandarin");
}

void validateVoice(std::string_view voice, KokoroAneVariant variant) {
    if (!supported(variant))
        throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
    const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
    for (const auto prefix : voicePrefixes(variant)) {
        if (voice.starts_with(prefix) && std::ranges::all_of(voice, allowed))
            return;
        if (voice.starts_with(prefix))
            break;
    }
    throw KokoroAneError::invalidVoicePack("Voice '" + std::string(voice) + "' does not belong to " +
                                           std::string(platform::toString(variant)));
}

bool validVoiceData(std::string_view bytes) {
    if (bytes.size() != KokoroAneVoicePack::byteCount)
        return false;
    constexpr std::uint32_t exponent = 0x7f80'0000U;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        if ((little_endian::read32(bytes.data() + i) & exponent) == exponent)
            return false;
    }
    return true;
}

std::string decodeEnglishVoice(std::string_view json) {
    const auto document = platform::parseJson(json);
    if (!document.is_object())
        platform::throwDecodeError("", "an object");
    std::vector<float> values;
    values.reserve(KokoroAneVoicePack::floatCount);
    for (int k = 1; k <= 510; ++k) {
        const auto key = std::to_string(k);
        const auto member = document.find(key);
        const auto row = member == document.end()
                             ? std::vector<float>{}
                             : platform::decodeJson<std::vector<float>>(*member, platform::joinPath("", key));
        if (row.size() != 256 || !std::ranges::all_of(row, [](float v) { return std::isfinite(v); }))
            throw KokoroAneError::invalidVoicePack("Invalid English voice row " + key);
        values.insert(values.end(), row.begin(), row.end());
    }
    return KokoroAneVoicePack(std::move(values)).binaryData();
}

fs::path ensureVoice(std::string_view voice, KokoroAneVariant variant, const fs::path& root,
                     std::stop_token stop, const KokoroAneV3Pins& pins) {
    validateVoice(voice, variant);
    const std::string file = std::string(voice) + ".bin";
    for (const auto& candidate : {root / file, root / "voices" / file}) {
        if (const auto bytes = readWhole(candidate); bytes && validVoiceData(*bytes))
            return candidate;
    }
    const auto remote = remoteVoicePath(voice, variant);
    auto bytes = fetch(remote, pins.baseRevision, std::move(stop));
    if (remote.ends_with(".json"))
        bytes = decodeEnglishVoice(bytes);
    if (!validVoiceData(bytes))
        throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
    platform::private_files::createDirectories(root / "voices");
    platform::private_files::writeAtomically(root / "voices" / file, bytes);
    return root / "voices" / file;
}

} // namespace corvenna::KokoroAneV3Assets
