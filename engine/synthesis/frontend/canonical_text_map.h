#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

namespace corvenna {

// The text as a lookup key: its canonical composition (NFC), so that canonically equivalent spellings ("é"
// precomposed, or "e" and a combining acute) find the same entry. Returns the text itself when it is already
// composed (always so for ASCII), else the composed form written into storage.
std::string_view canonicalKey(std::string_view text, std::string& storage);

// The most UTF-8 bytes that a text canonically equivalent to `key` can have: a probe longer than this cannot
// find the key, whatever its spelling.
std::size_t longestEquivalentSpelling(std::string_view key);

// A hash map from text whose keys compare under canonical equivalence. Keys are kept in NFC; every probe is
// brought to NFC before it is looked up.
template <class Value> class CanonicalTextMap {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Entries = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

public:
    using mapped_type = Value;

    CanonicalTextMap() = default;
    CanonicalTextMap(std::initializer_list<std::pair<std::string, Value>> entries) {
        for (const auto& [key, value] : entries)
            insert(key, value);
    }
    CanonicalTextMap(
        std::initializer_list<std::string_view> keys) requires std::is_same_v<Value, std::monostate> {
        for (std::string_view key : keys)
            insert(key);
    }

    // False (and nothing changes) when an equivalent key is present.
    bool insert(std::string_view key, Value value) {
        std::string storage;
        const std::string_view composed = canonicalKey(key, storage);
        const auto [where, inserted] = entries_.try_emplace(std::string(composed), std::move(value));
        if (inserted)
            longestProbe_ = std::max(longestProbe_, longestEquivalentSpelling(where->first));
        return inserted;
    }
    // Sets the value, replacing the one under an equivalent key.
    void insertOrAssign(std::string_view key, Value value) {
        std::string storage;
        const std::string_view composed = canonicalKey(key, storage);
        const auto [where, inserted] = entries_.insert_or_assign(std::string(composed), std::move(value));
        if (inserted)
            longestProbe_ = std::max(longestProbe_, longestEquivalentSpelling(where->first));
    }
    bool insert(std::string_view key) requires std::is_same_v<Value, std::monostate> {
        return insert(key, std::monostate{});
    }

    const Value* find(std::string_view key) const {
        if (!mayHoldKeyOfLength(key.size()))
            return nullptr;
        std::string storage;
        return findComposed(canonicalKey(key, storage));
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The same for a probe already in NFC, which is not checked again: a caller that checked a whole text
    // once can probe its pieces (a piece of a composed text cut at scalar boundaries is composed).
    const Value* findComposed(std::string_view composedKey) const {
        if (!mayHoldKeyOfLength(composedKey.size()))
            return nullptr;
        const auto where = entries_.find(composedKey);
        return where == entries_.end() ? nullptr : &where->second;
    }

    // Whether some text of `bytes` UTF-8 bytes could find an entry; longer probes can be skipped unbuilt.
    bool mayHoldKeyOfLength(std::size_t bytes) const { return !entries_.empty() && bytes <= longestProbe_; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    // The entries under their NFC keys, in no particular order.
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    friend bool operator==(const CanonicalTextMap& a, const CanonicalTextMap& b) {
        return a.entries_ == b.entries_;
    }

private:
    Entries entries_;
    std::size_t longestProbe_ = 0;
};

// A set of texts compared under canonical equivalence.
using CanonicalTextSet = CanonicalTextMap<std::monostate>;

} // namespace corvenna
