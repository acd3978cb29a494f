#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// A run of matching elements: left[leftStartIndex + t] matches right[rightStartIndex + t] for t < length.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;

    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

// Searches for where two token sequences repeat each other, under a caller's matcher that is always called
// with an element of the first sequence first.
struct SequenceMatcher {
    // The longest run (at least 2) that ends `previous` and starts `current`, comparing at most maxOverlap
    // elements of each.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous,
                                                              std::span<const T> current,
                                                              std::int64_t maxOverlap, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        const std::int64_t a = std::min(p, maxOverlap);
        const std::int64_t b = std::min(c, maxOverlap);
        if (a < 2 || b < 2)
            return std::nullopt;
        for (std::int64_t length = std::min(a, b); length >= 2; --length) {
            if (runsMatch(previous, p - length, current, 0, length, matcher))
                return SequenceMatch{p - length, 0, length};
        }
        return std::nullopt;
    }

    // The longest run (at least 2) within the last maxSearchLength elements of `previous` that starts at one
    // of the first boundarySearchFrames positions of `current`; earliest in `previous`, then in `current`.
    template <class T, class Matcher>
    static std::optional<SequenceMatch>
    findBoundedSubstringMatch(std::span<const T> previous, std::span<const T> current,
                              std::int64_t maxSearchLength, std::int64_t boundarySearchFrames,
                              Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        if (p < 2 || c < 2)
            return std::nullopt;
        const std::int64_t longest = std::min(c, maxSearchLength);
        const std::int64_t lowest = std::max<std::int64_t>(0, p - maxSearchLength);
        for (std::int64_t length = longest; length >= 2; --length) {
            if (lowest > p - length)
                continue;
            for (std::int64_t j = lowest; j <= p - length; ++j) {
                const std::int64_t starts = std::min(c - length + 1, boundarySearchFrames);
                for (std::int64_t k = 0; k < starts; ++k) {
                    if (runsMatch(previous, j, current, k, length, matcher))
                        return SequenceMatch{j, k, length};
                }
            }
        }
        return std::nullopt;
    }

    // One longest common subsequence as pairs of indices (length 1 each), increasing in both. Nothing when
    // either sequence is empty.
    template <class T, class U, class Matcher>
    static std::vector<SequenceMatch>
    findLongestCommonSubsequence(std::span<const T> left, std::span<const U> right, Matcher&& matcher) {
        const std::size_t n = left.size();
        const std::size_t m = right.size();
        if (n == 0 || m == 0)
            return {};
        std::vector<std::int64_t> table((n + 1) * (m + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (m + 1) + j]; };
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1
                                                              : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::vector<SequenceMatch> pairs;
        std::size_t i = n;
        std::size_t j = m;
        while (i > 0 && j > 0) {
            if (matcher(left[i - 1], right[j - 1])) {
                pairs.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                if (i < 2 || j < 2)
                    break;
                --i;
                --j;
            } else if (at(i, j - 1) < at(i - 1, j)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
        return pairs;
    }

private:
    template <class T, class Matcher>
    static bool runsMatch(std::span<const T> first, std::int64_t a, std::span<const T> second, std::int64_t b,
                          std::int64_t length, Matcher& matcher) {
        for (std::int64_t t = 0; t < length; ++t) {
            if (!matcher(first[static_cast<std::size_t>(a + t)], second[static_cast<std::size_t>(b + t)]))
                return false;
        }
        return true;
    }
};

} // namespace corvenna
