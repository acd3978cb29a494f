#include "engine/synthesis/frontend/cjk/japanese_tokenizer.h"

#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace corvenna {
namespace {

using Entry = JapaneseMecabDictionary::Entry;

// A word placed in the lattice. Nodes ending at one position are chained in the order they were added.
struct Node {
    std::int64_t cost;   // of the best path from the start of the text through this word
    std::uint32_t start; // byte offsets of the word, end exclusive
    std::uint32_t end;
    std::int32_t previous; // the node before it on its best path; -1 for the start node
    std::int32_t next;     // the next node of the same end list; -1 at its tail
    std::uint32_t featureOffset;
    std::uint16_t rightID;
    std::uint8_t charType;
    bool isUnknown;
};

// The nodes that end at one scalar position, as a chain through Node::next.
struct EndList {
    std::int32_t head = -1;
    std::int32_t tail = -1;
};

struct Candidate {
    std::int64_t byteLength;
    std::uint16_t leftID;
    std::uint16_t rightID;
    std::int16_t cost;
    std::uint32_t featureOffset;
    bool isUnknown;
};

// A set of at most 16 byte lengths, in the order they were added.
class LengthSet {
public:
    void add(std::int64_t length) {
        if (std::find(lengths_.begin(), lengths_.begin() + count_, length) == lengths_.begin() + count_ &&
            count_ < lengths_.size())
            lengths_[count_++] = length;
    }
    bool empty() const { return count_ == 0; }
    auto begin() const { return lengths_.begin(); }
    auto end() const { return lengths_.begin() + count_; }

private:
    std::array<std::int64_t, 17> lengths_{};
    std::size_t count_ = 0;
};

} // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    std::vector<Word> words;
    // Offsets and node indices are 32-bit in the lattice; a text of 2 GiB or more is not read.
    if (text.empty() || text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return words;
    const JapaneseMecabDictionary& dictionary = *dictionary_;

    // The scalars: byte offset, byte length and value; and each scalar boundary's index.
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> lengths;
    std::vector<char32_t> scalars;
    offsets.reserve(text.size() / 2 + 1);
    lengths.reserve(text.size() / 2 + 1);
    scalars.reserve(text.size() / 2 + 1);
    std::vector<std::int32_t> indexAt(text.size() + 1, -1);
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = platform::unicode::decodeScalar(text, at);
        indexAt[at] = static_cast<std::int32_t>(scalars.size());
        offsets.push_back(static_cast<std::uint32_t>(at));
        lengths.push_back(static_cast<std::uint8_t>(length));
        scalars.push_back(scalar);
        at += length;
    }
    const std::size_t scalarCount = scalars.size();
    indexAt[text.size()] = static_cast<std::int32_t>(scalarCount);

    std::vector<Node> nodes;
    nodes.reserve(scalarCount * 4 + 1);
    nodes.push_back(Node{0, 0, 0, -1, -1, 0xFFFFFFFF, 0, 0, false});
    std::vector<EndList> endLists(scalarCount + 1);
    endLists[0] = {0, 0};
    const auto append = [&](EndList& list, std::int32_t node) {
        if (list.tail < 0)
            list.head = node;
        else
            nodes[static_cast<std::size_t>(list.tail)].next = node;
        list.tail = node;
    };

    // Unknown-word templates by category number, looked up once per call.
    std::array<std::optional<std::vector<Entry>>, 256> templates;
    // Where the run of scalars sharing each category bit, last measured, ends (scalar index).
    std::array<std::size_t, 32> runEnd{};
    std::vector<Entry> entries;
    std::vector<Candidate> candidates;

    for (std::size_t i = 0; i < scalarCount; ++i) {
        EndList& here = endLists[i];
        if (here.head < 0)
            continue;
        const std::uint32_t w = offsets[i];
        const char32_t s = scalars[i];
        if (platform::unicode::isWhitespace(s)) {
            // Hand the whole chain on: the nodes ending here are nodes ending after the space.
            EndList& after = endLists[i + 1];
            if (after.tail < 0)
                after.head = here.head;
            else
                nodes[static_cast<std::size_t>(after.tail)].next = here.head;
            after.tail = here.tail;
            here = {};
            continue;
        }

        candidates.clear();
        entries.clear();
        dictionary.system().appendEntries(text, w, entries);
        for (const Entry& entry : entries) {
            // Only a damaged lexicon stores the empty key; a word of no characters would join this very list.
            if (entry.byteLength > 0)
                candidates.push_back(
                    {entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        }
        const JapaneseMecabDictionary::CharInfo info = dictionary.charInfo(s);
        const std::uint32_t d = info.defaultCategory();
        if (candidates.empty() || info.invoke()) {
            const std::uint32_t bit = (d <= 31 ? (1u << d) : 0u) & 0x3FFFF;
            const auto shares = [&](std::size_t j) {
                return (dictionary.charInfo(scalars[j]).categoryMask() & bit) != 0;
            };
            LengthSet lengthSet;
            if (info.group()) {
                std::size_t end = d <= 31 ? runEnd[d] : 0;
                if (bit == 0) {
                    end = i;
                } else if (end <= i) {
                    end = i;
                    while (end < scalarCount && shares(end))
                        ++end;
                    runEnd[d] = end;
                }
                if (end > i)
                    lengthSet.add(static_cast<std::int64_t>(offsets[end - 1]) + lengths[end - 1] - w);
            }
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < info.length(); ++k) {
                if (i + k >= scalarCount || !shares(i + k))
                    break;
                sum += lengths[i + k];
                lengthSet.add(sum);
            }
            if (lengthSet.empty())
                lengthSet.add(lengths[i]);
            auto& found = templates[d];
            if (!found) {
                const auto& names = dictionary.categoryNames();
                found = dictionary.unknown().entriesForExactKey(
                    d < names.size() ? std::string_view(names[d]) : std::string_view("DEFAULT"));
            }
            for (const std::int64_t length : lengthSet) {
                for (const Entry& entry : *found)
                    candidates.push_back(
                        {length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }

        for (const Candidate& candidate : candidates) {
            const std::size_t endOffset = w + static_cast<std::size_t>(candidate.byteLength);
            if (endOffset > text.size() || indexAt[endOffset] < 0)
                continue; // ends inside a scalar: no later word can follow it, and it cannot end the text
            std::int32_t best = -1;
            std::int64_t bestCost = 0;
            for (std::int32_t p = here.head; p >= 0; p = nodes[static_cast<std::size_t>(p)].next) {
                const Node& predecessor = nodes[static_cast<std::size_t>(p)];
                const std::int64_t cost = predecessor.cost + candidate.cost +
                                          dictionary.connectionCost(predecessor.rightID, candidate.leftID);
                if (best < 0 || cost < bestCost) {
                    best = p;
                    bestCost = cost;
                }
            }
            const auto index = static_cast<std::int32_t>(nodes.size());
            nodes.push_back(Node{bestCost, w, static_cast<std::uint32_t>(endOffset), best, -1,
                                 candidate.featureOffset, candidate.rightID, static_cast<std::uint8_t>(d),
                                 candidate.isUnknown});
            append(endLists[static_cast<std::size_t>(indexAt[endOffset])], index);
        }
    }

    std::int32_t final = -1;
    std::int64_t finalCost = 0;
    for (std::int32_t p = endLists[scalarCount].head; p >= 0; p = nodes[static_cast<std::size_t>(p)].next) {
        if (p == 0)
            continue;
        const Node& node = nodes[static_cast<std::size_t>(p)];
        const std::int64_t total = node.cost + dictionary.connectionCost(node.rightID, 0);
        if (final < 0 || total < finalCost) {
            final = p;
            finalCost = total;
        }
    }
    if (final < 0)
        return words;
    std::vector<std::int32_t> path;
    for (std::int32_t p = final; p >= 1; p = nodes[static_cast<std::size_t>(p)].previous)
        path.push_back(p);
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& node = nodes[static_cast<std::size_t>(*it)];
        Word word;
        word.surface =
            platform::unicode::withInvalidUtf8Replaced(text.substr(node.start, node.end - node.start));
        if (!node.isUnknown) {
            auto feature = dictionary.system().feature(node.featureOffset);
            word.pron = std::move(feature.pron);
            word.kana = std::move(feature.kana);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace corvenna
