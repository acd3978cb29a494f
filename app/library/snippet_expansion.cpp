#include "app/library/snippet_expansion.h"

#include "app/library/text_processing.h"

#include <utility>
#include <vector>

namespace vellorquin::SnippetExpansion {

std::string expand(std::string_view text, std::span<const TextSnippet> snippets) {
    std::vector<VocabularyEntry> entries;
    entries.reserve(snippets.size());
    for (const TextSnippet& snippet : snippets) {
        entries.push_back(VocabularyEntry{platform::Uuid::random(), snippet.trigger, snippet.text});
    }
    return TextProcessing::replaceVocabulary(text, Vocabulary(std::move(entries)));
}

} // namespace vellorquin::SnippetExpansion
