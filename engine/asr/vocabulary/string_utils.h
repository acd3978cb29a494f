#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// Characters (extended grapheme clusters) of texts as integers, equal exactly when the characters are
// canonically equivalent, so that texts compared many times are decomposed once.
class CharacterInterner {
public:
    std::vector<int> intern(std::string_view text);
    // Like intern, but characters not yet known get ids of their own in `local` (negative, so they never
    // equal a known character) and the interner itself is left unchanged; safe from several threads at once.
    std::vector<int> lookUp(std::string_view text, std::unordered_map<std::string, int>& local) const;

private:
    std::unordered_map<std::string, int> ids_;
};

struct StringUtils {
    // Unit-cost edit distance (no transpositions) of two texts as sequences of characters; case counts.
    static std::size_t levenshteinDistance(std::string_view a, std::string_view b);

    // The same over any sequences of comparable elements, in two rows.
    template <class T> static std::size_t levenshteinDistance(std::span<const T> a, std::span<const T> b) {
        if (a.empty())
            return b.size();
        if (b.empty())
            return a.size();
        std::vector<std::size_t> previous(b.size() + 1);
        std::vector<std::size_t> current(b.size() + 1);
        std::iota(previous.begin(), previous.end(), std::size_t{0});
        for (std::size_t i = 1; i <= a.size(); ++i) {
            current[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
            }
            std::swap(previous, current);
        }
        return previous[b.size()];
    }
    template <class T>
    static std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        return levenshteinDistance(std::span<const T>(a), std::span<const T>(b));
    }
};

} // namespace corvenna
