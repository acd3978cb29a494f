#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"

#include "engine/foundation/number_text.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

namespace corvenna {
namespace {

constexpr char32_t marker = U'\u2581';

std::size_t nonWhitespaceCharacters(std::string_view text) {
    std::size_t count = 0;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        if (!platform::unicode::isWhitespace(character))
            ++count;
        return true;
    });
    return count;
}

// The surfaces of a term with its bonus; none when the bonus is not above 0.
std::vector<std::string> usableSurfaces(const NemotronVocabularyBias::Term& term, float boost) {
    std::vector<std::string> surfaces;
    if (!(boost > 0))
        return surfaces;
    std::vector<std::string> all{term.text};
    if (term.aliases)
        all.insert(all.end(), term.aliases->begin(), term.aliases->end());
    for (auto& surface : all) {
        const auto scalars = platform::unicode::scalars(surface);
        const bool compact =
            std::any_of(scalars.begin(), scalars.end(), NemotronVocabularyBias::isCompactScript);
        if (nonWhitespaceCharacters(surface) >= (compact ? 2u : 3u))
            surfaces.push_back(std::move(surface));
    }
    return surfaces;
}

float termBoost(const NemotronVocabularyBias::Term& term, float defaultBoost) {
    if (term.weight && *term.weight <= NemotronVocabularyBias::weightCap) // NaN fails the comparison
        return *term.weight;
    return defaultBoost;
}

} // namespace

struct NemotronVocabularyBias::TrieNode {
    std::map<char32_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::size_t> entryIndices;
};

NemotronVocabularyBias::NemotronVocabularyBias() : trieRoot_(std::make_unique<TrieNode>()) {}
NemotronVocabularyBias::~NemotronVocabularyBias() = default;

bool NemotronVocabularyBias::isCompactScript(char32_t s) {
    return (s >= 0x3040 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF) ||
           (s >= 0xAC00 && s <= 0xD7AF) || (s >= 0xF900 && s <= 0xFAFF);
}

std::u32string NemotronVocabularyBias::normalised(std::string_view text) {
    return platform::unicode::scalars(
        platform::unicode::canonicallyComposed(platform::unicode::lowercased(text)));
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const auto text = platform::unicode::fromScalars(normalised(surface));
    const auto scalars = platform::unicode::scalars(text);
    const bool compact = !scalars.empty() && isCompactScript(scalars.front());
    std::u32string form;
    bool wordStart = true;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        if (platform::unicode::isWhitespace(character)) {
            wordStart = true;
            return true;
        }
        if (wordStart && !compact)
            form.push_back(marker);
        wordStart = false;
        form += platform::unicode::scalars(character);
        return true;
    });
    return form;
}

std::unique_ptr<NemotronVocabularyBias>
NemotronVocabularyBias::make(const std::vector<Term>& terms,
                             const std::unordered_map<std::int64_t, std::string>& pieces,
                             float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto& term : terms) {
        const float boost = termBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, boost)) {
            auto form = pieceForm(surface);
            if (form.empty())
                continue;
            bias->tailCap_ = std::max(bias->tailCap_, form.size());
            bias->entries_.push_back({std::move(form), boost});
        }
    }
    if (bias->entries_.empty())
        return nullptr;
    for (const auto& [id, piece] : pieces) {
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
            continue; // special and language-tag tokens
        auto key = normalised(piece);
        bias->idsByPiece_[key].push_back(id);
        bias->pieceById_.emplace(id, std::move(key));
        bias->rawPieces_.emplace(id, piece);
    }
    for (auto& [key, ids] : bias->idsByPiece_)
        std::sort(ids.begin(), ids.end());
    for (std::size_t index = 0; index < bias->entries_.size(); ++index) {
        auto* node = bias->trieRoot_.get();
        for (const char32_t scalar : bias->entries_[index].pieceForm) {
            auto& child = node->children[scalar];
            if (!child)
                child = std::make_unique<TrieNode>();
            node = child.get();
            node->entryIndices.push_back(index);
        }
    }
    for (const auto& entry : bias->entries_)
        bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset,
                                        std::unordered_map<std::int64_t, float>& into) const {
    const auto& form = entry.pieceForm;
    const bool wordStartEntry = !form.empty() && form.front() == marker;
    std::u32string prefix;
    std::size_t letters = 0;
    for (std::size_t at = offset; at < form.size(); ++at) {
        prefix.push_back(form[at]);
        if (form[at] != marker)
            ++letters;
        if (prefix.size() == 1 && prefix.front() == marker)
            continue;
        const auto found = idsByPiece_.find(prefix);
        if (found == idsByPiece_.end())
            continue;
        if (offset == 0 && wordStartEntry && letters < 2)
            continue; // a word-start piece of one letter never starts a match
        for (const auto id : found->second) {
            const auto [slot, inserted] = into.emplace(id, entry.boost);
            if (!inserted && slot->second < entry.boost)
                slot->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end())
        return;
    tail_ += found->second;
    if (tail_.size() > tailCap_)
        tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_)
        return *cached_;
    auto found = freshStartCandidates_;
    const auto longest = std::min(tail_.size(), tailCap_);
    for (std::size_t length = longest; length >= 1; --length) {
        const auto* node = trieRoot_.get();
        for (std::size_t at = tail_.size() - length; at < tail_.size() && node; ++at) {
            const auto child = node->children.find(tail_[at]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node)
            continue;
        for (const auto index : node->entryIndices)
            accumulate(entries_[index], length, found);
    }
    std::vector<Candidate> list;
    list.reserve(found.size());
    for (const auto& [id, boost] : found)
        list.push_back({id, boost});
    std::sort(list.begin(), list.end(),
              [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    cached_ = std::move(list);
    return *cached_;
}

std::int64_t NemotronVocabularyBias::choose(std::int64_t plain, std::int64_t count,
                                            const std::function<double(std::int64_t)>& logitAt,
                                            std::int64_t blankIdx) {
    const auto& list = candidates();
    if (list.empty())
        return plain;
    std::int64_t best = plain;
    const double plainLogit =
        plain >= 0 && plain < count ? logitAt(plain) : -std::numeric_limits<double>::infinity();
    double score = plainLogit;
    for (const auto& candidate : list) {
        if (candidate.tokenId < 0 || candidate.tokenId >= count)
            continue;
        const double boosted = logitAt(candidate.tokenId) + static_cast<double>(candidate.boost);
        if (boosted > score) {
            best = candidate.tokenId;
            score = boosted;
        }
    }
    if (best != plain && biasLogEnabled())
        traceFlip(plain, best, plainLogit, logitAt(best), blankIdx);
    return best;
}

void NemotronVocabularyBias::traceFlip(std::int64_t plain, std::int64_t picked, double plainLogit,
                                       double pickedLogit, std::int64_t blankIdx) const {
    const auto piece = [&](std::int64_t id) -> std::string {
        const auto found = rawPieces_.find(id);
        return found == rawPieces_.end() ? "?" : found->second;
    };
    const auto line = "bias-flip: '" + (plain == blankIdx ? std::string("<blank>") : piece(plain)) + "'(" +
                      number_text::shortest(static_cast<float>(plainLogit)) + ") -> '" + piece(picked) +
                      "'(" + number_text::shortest(static_cast<float>(pickedLogit)) + ")\n";
    std::fputs(line.c_str(), stderr);
}

bool NemotronVocabularyBias::parseBiasLog(std::optional<std::string_view> value) {
    if (!value || value->empty() || *value == "0")
        return false;
    std::string lower(*value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower != "false";
}

bool NemotronVocabularyBias::biasLogEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("CORVENNA_BIAS_LOG");
        return parseBiasLog(value ? std::optional<std::string_view>(value) : std::nullopt);
    }();
    return enabled;
}

} // namespace corvenna
