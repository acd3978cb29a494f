#pragma once

#include "app/library/text_snippet.h"

#include <span>
#include <string>
#include <string_view>

namespace vellorquin::SnippetExpansion {

// Replaces every trigger by its snippet text, with exactly the matching rules of vocabulary replacement:
// whole words, any letter case, longest trigger first, the first of equal triggers, text inserted as stored
// and never expanded again. Returns the text unchanged when nothing applies.
std::string expand(std::string_view text, std::span<const TextSnippet> snippets);

} // namespace vellorquin::SnippetExpansion
