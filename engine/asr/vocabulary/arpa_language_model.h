#pragma once

#include "engine/foundation/corvenna_error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvenna {

// "Cannot open ARPA file: <path>"
class ARPAError : public Error {
public:
    static ARPAError cannotOpen(const std::string& path) {
        return ARPAError("Cannot open ARPA file: " + path);
    }

private:
    using Error::Error;
};

// A word unigram and bigram model read from an ARPA back-off file, in natural logarithms. Only read once
// loaded; may be shared between threads.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0; // 0 when the file gives none

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f; // a word that is not a unigram, about ln 1e-10

    // Hashes texts and views alike, so scoring looks words up without copying them.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <class Value> using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    TextMap<Entry> unigrams;
    TextMap<TextMap<Entry>> bigrams; // history -> word

    // Reads "\1-grams:" and "\2-grams:" lines (fields separated by single tabs, base-10 logarithms) until
    // "\end\"; higher orders are read past. Malformed lines (a first field that is not a finite number)
    // and lines that are not UTF-8 are skipped with a
    // warning; counts in the header that disagree with the file, or no unigrams at all, are warned about.
    // Throws ARPAError when the file cannot be opened.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's log-probability when (prev, word) is one; otherwise prev's back-off (0 without one) plus
    // word's unigram log-probability or unkLogProb.
    float score(std::string_view word, std::optional<std::string_view> prev) const;
};

} // namespace corvenna
