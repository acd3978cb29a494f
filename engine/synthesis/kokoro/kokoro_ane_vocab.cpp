#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <cmath>
#include <limits>

namespace corvenna {
namespace {

std::optional<std::int32_t> wholeId(const platform::Json& value) {
    double number = 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned())
            number = static_cast<double>(value.get<std::uint64_t>());
        else
            number = static_cast<double>(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        number = value.get<double>();
        if (!std::isfinite(number) || number != std::trunc(number))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

} // namespace

KokoroAneVocab::KokoroAneVocab(Map map) : map_(std::move(map)) {
    for (const auto& [key, id] : map_) {
        const auto scalars = platform::unicode::scalars(key);
        if (scalars.size() == 1)
            scalarIds_.emplace(scalars[0], id);
    }
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        throw KokoroAneError::vocabMissing(file);
    const auto document = platform::parseJson(readDataFile(file, "the vocabulary "));
    if (!document.is_object())
        throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    Map map;
    for (const auto& [name, value] : document.items()) {
        if (platform::unicode::characterCount(name) != 1)
            continue;
        if (const auto id = wholeId(value))
            map[name] = *id;
    }
    return KokoroAneVocab(std::move(map));
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const auto scalars = platform::unicode::scalars(phonemes);
    if (scalars.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(scalars.size()));
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (const char32_t scalar : scalars) {
        if (const auto found = scalarIds_.find(scalar); found != scalarIds_.end())
            ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

std::int64_t KokoroAneVocab::phonemeLength(std::string_view text) {
    return static_cast<std::int64_t>(platform::unicode::scalars(text).size());
}

} // namespace corvenna
