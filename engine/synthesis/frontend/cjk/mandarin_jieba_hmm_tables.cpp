#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm_tables.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/little_endian.h"
#include "engine/synthesis/frontend/canonical_text_map.h"
#include "platform/unicode.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

namespace corvenna {
namespace {

constexpr std::size_t recordSize = 20;

double floatAt(std::string_view bytes, std::size_t at) {
    return static_cast<double>(std::bit_cast<float>(little_endian::read32(bytes.data() + at)));
}

void appendFloat(std::string& out, double value) {
    little_endian::append32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    return LoadError(Kind::truncated, "Jieba HMM table " + name + " is truncated");
}

MandarinJiebaHmmTables::LoadError
MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, std::int64_t expected, std::int64_t actual) {
    return LoadError(Kind::wrongSize, "Jieba HMM table " + name + " has size " + std::to_string(actual) +
                                          " bytes, expected " + std::to_string(expected));
}

void MandarinJiebaHmmTables::setRow(std::string_view character, const Row& row) {
    std::string storage;
    const std::string_view key = canonicalKey(character, storage);
    if (!key.empty()) {
        const auto [scalar, length] = platform::unicode::decodeScalar(key, 0);
        if (length == key.size()) {
            scalarRows_[scalar] = row;
            return;
        }
    }
    textRows_[std::string(key)] = row;
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(const Row& start, const std::array<Row, 4>& trans,
                                               const std::map<std::string, Row>& emit)
    : start_(start), trans_(trans) {
    for (const auto& [character, row] : emit)
        setRow(character, row);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != 16)
        throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
    if (transData.size() != 64)
        throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
    if (emitData.size() % recordSize != 0)
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(recordSize) + ")");
    for (std::size_t s = 0; s < 4; ++s)
        start_[s] = floatAt(startData, 4 * s);
    for (std::size_t from = 0; from < 4; ++from) {
        for (std::size_t to = 0; to < 4; ++to)
            trans_[from][to] = floatAt(transData, 16 * from + 4 * to);
    }
    scalarRows_.reserve(emitData.size() / recordSize);
    for (std::size_t at = 0; at < emitData.size(); at += recordSize) {
        const std::uint32_t codePoint = little_endian::read32(emitData.data() + at);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated("emit codepoint U+" + hex(codePoint));
        Row row;
        for (std::size_t s = 0; s < 4; ++s)
            row[s] = floatAt(emitData, at + 4 + 4 * s);
        std::string character;
        platform::unicode::appendScalar(character, codePoint);
        setRow(character, row);
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = readDataFile(directory / "jieba_hmm_start.bin");
    const std::string trans = readDataFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = readDataFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (double value : start_)
        appendFloat(out.start, value);
    for (const Row& row : trans_) {
        for (double value : row)
            appendFloat(out.trans, value);
    }
    std::vector<std::pair<char32_t, const Row*>> rows;
    rows.reserve(emitCount());
    for (const auto& [scalar, row] : scalarRows_)
        rows.emplace_back(scalar, &row);
    for (const auto& [text, row] : textRows_)
        rows.emplace_back(text.empty() ? 0 : platform::unicode::decodeScalar(text, 0).scalar, &row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.emit.reserve(rows.size() * recordSize);
    for (const auto& [scalar, row] : rows) {
        little_endian::append32(out.emit, scalar);
        for (double value : *row)
            appendFloat(out.emit, value);
    }
    return out;
}

const MandarinJiebaHmmTables::Row* MandarinJiebaHmmTables::emission(std::string_view character) const {
    std::string storage;
    const std::string_view key = canonicalKey(character, storage);
    if (!key.empty()) {
        const auto [scalar, length] = platform::unicode::decodeScalar(key, 0);
        if (length == key.size()) {
            const auto found = scalarRows_.find(scalar);
            return found == scalarRows_.end() ? nullptr : &found->second;
        }
    }
    if (textRows_.empty())
        return nullptr;
    const auto found = textRows_.find(std::string(key));
    return found == textRows_.end() ? nullptr : &found->second;
}

} // namespace corvenna
