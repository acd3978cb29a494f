#include "engine/asr/vocabulary/bk_tree.h"

#include "platform/unicode.h"

namespace corvenna {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) {
    nodes_.reserve(terms.size());
    for (const auto& term : terms) {
        Node node{term, interner_.intern(term.textLowercased), {}};
        if (nodes_.empty()) {
            nodes_.push_back(std::move(node));
            continue;
        }
        const int index = static_cast<int>(nodes_.size());
        std::size_t at = 0;
        while (true) {
            const auto distance = static_cast<std::int64_t>(
                StringUtils::levenshteinDistance(nodes_[at].characters, node.characters));
            const auto [child, inserted] = nodes_[at].children.try_emplace(distance, index);
            if (inserted)
                break;
            at = static_cast<std::size_t>(child->second);
        }
        nodes_.push_back(std::move(node));
    }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty())
        return results;
    std::unordered_map<std::string, int> unknown;
    const auto characters = interner_.lookUp(platform::unicode::lowercased(query), unknown);
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        const auto distance =
            static_cast<std::int64_t>(StringUtils::levenshteinDistance(characters, node.characters));
        if (distance <= maxDistance)
            results.push_back({node.term, node.term.textLowercased, distance});
        if (maxDistance < 0)
            continue;
        const auto low = node.children.lower_bound(std::max<std::int64_t>(0, distance - maxDistance));
        const auto high = node.children.upper_bound(distance + maxDistance);
        for (auto child = low; child != high; ++child)
            stack.push_back(child->second);
    }
    return results;
}

} // namespace corvenna
