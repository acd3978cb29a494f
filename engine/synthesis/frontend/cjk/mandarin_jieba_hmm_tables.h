#pragma once

#include "engine/foundation/corvenna_error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvenna {

// The log probabilities of jieba's character-tagging model, in state order begin, middle, end, single: start
// and transition tables and one emission row per character. Read from "jieba_hmm_start.bin" (4 floats),
// "jieba_hmm_trans.bin" (16 floats, row-major) and "jieba_hmm_emit.bin" (20-byte records: a code point and 4
// floats), all little-endian; values are widened to 64 bits. Immutable; any thread may read it.
class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;

    class LoadError : public Error {
    public:
        enum class Kind { truncated, wrongSize };
        // "Jieba HMM table <name> is truncated".
        static LoadError truncated(std::string name);
        // "Jieba HMM table <name> has size <actual> bytes, expected <expected>".
        static LoadError wrongSize(std::string name, std::int64_t expected, std::int64_t actual);
        Kind kind() const { return kind_; }

    private:
        LoadError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
        Kind kind_;
    };

    // The emission log probability of a character without a row, in every state: finite, so that a path
    // through unknown characters still competes.
    static constexpr double unknownCharLogProb = -3.14e38;

    // Rows keyed by character; keys compare under canonical equivalence, and of equivalent keys the one
    // that comes last in the map wins.
    MandarinJiebaHmmTables(const Row& start, const std::array<Row, 4>& trans,
                           const std::map<std::string, Row>& emit);
    // Parses the three files' bytes, checked in the order start, trans, emit size, emit records.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    // Reads the three files of the folder; read errors pass through unchanged.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };
    // The three files, the inverse of the parser: values rounded to single precision, emission records in
    // ascending code-point order.
    Encoded encoded() const;

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    // The row of a character, or null when it has none.
    const Row* emission(std::string_view character) const;
    std::size_t emitCount() const { return scalarRows_.size() + textRows_.size(); }

private:
    MandarinJiebaHmmTables() = default;
    void setRow(std::string_view character, const Row& row);

    Row start_{};
    std::array<Row, 4> trans_{};
    // Keys in NFC: those of one scalar by code point, the rest (rare) by text.
    std::unordered_map<char32_t, Row> scalarRows_;
    std::unordered_map<std::string, Row> textRows_;
};

} // namespace corvenna
