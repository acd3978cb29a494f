#include "engine/synthesis/frontend/cjk/mandarin_pinyin_dict.h"

#include "engine/foundation/little_endian.h"
#include "engine/synthesis/frontend/canonical_text_map.h"
#include "platform/mapped_file.h"
#include "platform/unicode.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>

namespace corvenna {
namespace {

std::uint32_t byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// Checks `count` readings from `offset` on, failing with the part names of `prefix` ("singles", "phrases");
// returns the offset after the last.
std::size_t skipReadings(std::string_view bytes, std::size_t offset, std::uint32_t count,
                         const std::string& prefix) {
    const std::size_t size = bytes.size();
    for (std::uint32_t k = 0; k < count; ++k) {
        if (offset >= size)
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin");
        const std::size_t end = offset + 1 + byteAt(bytes, offset);
        if (end > size)
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin payload");
        if (!platform::unicode::isValidUtf8(bytes.substr(offset + 1, end - offset - 1)))
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin utf8");
        offset = end;
    }
    return offset;
}

void appendReadings(std::string& out, const std::vector<std::string>& readings) {
    if (readings.size() > 255)
        throw std::length_error("a pinyin table entry holds at most 255 readings");
    out.push_back(static_cast<char>(readings.size()));
    for (const std::string& reading : readings) {
        if (reading.size() > 255)
            throw std::length_error("a pinyin reading holds at most 255 bytes");
        out.push_back(static_cast<char>(reading.size()));
        out += reading;
    }
}

std::size_t hashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

} // namespace

MandarinPinyinDict::LoadError::LoadError(std::string part)
    : Error("Mandarin G2P dict " + part + " is truncated"), part_(std::move(part)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string part) {
    return LoadError(std::move(part));
}

MandarinPinyinDict::TableBytes MandarinPinyinDict::TableBytes::copyOf(std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view view(*owned);
    return {std::move(owned), view};
}

MandarinPinyinDict::TableBytes MandarinPinyinDict::TableBytes::mapped(const std::filesystem::path& file) {
    auto mapping = std::make_shared<const platform::MappedFile>(file);
    const auto bytes = mapping->bytes();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {std::move(mapping), view};
}

std::optional<PinyinReadings> MandarinPinyinDict::SingleTable::find(std::uint32_t codePoint) const {
    const auto found = index_.find(codePoint);
    if (found == index_.end())
        return std::nullopt;
    return PinyinReadings(found->second);
}

std::string_view MandarinPinyinDict::PhraseTable::keyOf(std::uint64_t slot) const {
    if (slot & aliasBit)
        return aliases_[slot & ~aliasBit].key;
    const std::size_t record = slot - 1;
    const std::size_t length = little_endian::read16(bytes_.data() + record);
    return bytes_.substr(record + 2, length);
}

PinyinReadings MandarinPinyinDict::PhraseTable::readingsOf(std::uint64_t slot) const {
    if (slot & aliasBit)
        return PinyinReadings(bytes_.data() + aliases_[slot & ~aliasBit].readingsOffset);
    const std::string_view key = keyOf(slot);
    return PinyinReadings(key.data() + key.size());
}

void MandarinPinyinDict::PhraseTable::insert(std::string_view composedKey, std::uint64_t slot) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hashOf(composedKey) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == emptySlot) {
            slots_[at] = slot;
            ++count_;
            return;
        }
        if (keyOf(slots_[at]) == composedKey) {
            slots_[at] = slot; // a later record of the same phrase wins
            return;
        }
    }
}

std::optional<PinyinReadings> MandarinPinyinDict::PhraseTable::find(std::string_view phrase) const {
    if (count_ == 0)
        return std::nullopt;
    std::string storage;
    const std::string_view key = canonicalKey(phrase, storage);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hashOf(key) & mask; slots_[at] != emptySlot; at = (at + 1) & mask) {
        if (keyOf(slots_[at]) == key)
            return readingsOf(slots_[at]);
    }
    return std::nullopt;
}

MandarinPinyinDict::SingleTable MandarinPinyinDict::parseSingles(TableBytes file) {
    const std::string_view bytes = file.bytes;
    SingleTable table;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (bytes.size() < pos + 5)
            throw LoadError::truncated("singles");
        const std::uint32_t codePoint = little_endian::read32(bytes.data() + pos);
        const std::size_t end = skipReadings(bytes, pos + 5, byteAt(bytes, pos + 4), "singles");
        table.index_[codePoint] = bytes.data() + pos + 4;
        pos = end;
    }
    table.owner_ = std::move(file.owner);
    return table;
}

MandarinPinyinDict::PhraseTable MandarinPinyinDict::parsePhrases(TableBytes file) {
    const std::string_view bytes = file.bytes;
    std::vector<std::size_t> records;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (bytes.size() < pos + 3)
            throw LoadError::truncated("phrases");
        const std::size_t length = little_endian::read16(bytes.data() + pos);
        if (bytes.size() < pos + 2 + length + 1)
            throw LoadError::truncated("phrases payload");
        if (!platform::unicode::isValidUtf8(bytes.substr(pos + 2, length)))
            throw LoadError::truncated("phrases utf8");
        const std::size_t end =
            skipReadings(bytes, pos + 3 + length, byteAt(bytes, pos + 2 + length), "phrases");
        records.push_back(pos);
        pos = end;
    }
    PhraseTable table;
    table.owner_ = std::move(file.owner);
    table.bytes_ = bytes;
    // At most two thirds full, so that probes stay short.
    table.slots_.assign(std::bit_ceil(std::max<std::size_t>(records.size() * 3 / 2 + 1, 8)),
                        PhraseTable::emptySlot);
    for (const std::size_t record : records) {
        const std::uint64_t slot = record + 1;
        const std::string_view key = table.keyOf(slot);
        std::string composed;
        if (canonicalKey(key, composed).data() == key.data()) {
            table.insert(key, slot);
        } else {
            table.aliases_.push_back({std::move(composed), record + 2 + key.size()});
            const std::uint64_t alias = (table.aliases_.size() - 1) | PhraseTable::aliasBit;
            table.insert(table.aliases_.back().key, alias);
        }
    }
    return table;
}

std::string
MandarinPinyinDict::encodeSingles(const std::map<std::uint32_t, std::vector<std::string>>& singles) {
    std::string out;
    for (const auto& [codePoint, readings] : singles) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>(codePoint >> shift & 0xFF));
        appendReadings(out, readings);
    }
    return out;
}

std::string
MandarinPinyinDict::encodePhrases(const std::map<std::string, std::vector<std::string>>& phrases) {
    std::string out;
    for (const auto& [phrase, readings] : phrases) {
        if (phrase.size() > 0xFFFF)
            throw std::length_error("a pinyin phrase holds at most 65535 bytes");
        out.push_back(static_cast<char>(phrase.size() & 0xFF));
        out.push_back(static_cast<char>(phrase.size() >> 8));
        out += phrase;
        appendReadings(out, readings);
    }
    return out;
}

MandarinPinyinDict::MandarinPinyinDict(PhraseTable phrases, SingleTable singles) {
    auto tables = std::make_shared<Tables>();
    tables->phrases = std::move(phrases);
    tables->singles = std::move(singles);
    tables->phrases.forEach([&](std::string_view key, const PinyinReadings&) {
        tables->maxPhraseCharCount = std::max(
            tables->maxPhraseCharCount, static_cast<std::int64_t>(platform::unicode::characterCount(key)));
    });
    tables_ = std::move(tables);
}

MandarinPinyinDict::MandarinPinyinDict(const std::map<std::string, std::vector<std::string>>& phrases,
                                       const std::map<std::uint32_t, std::vector<std::string>>& singles)
    : MandarinPinyinDict(parsePhrases(TableBytes::copyOf(encodePhrases(phrases))),
                         parseSingles(TableBytes::copyOf(encodeSingles(singles)))) {}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    SingleTable singles = parseSingles(TableBytes::mapped(singlesFile));
    PhraseTable phrases = parsePhrases(TableBytes::mapped(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

} // namespace corvenna
