#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <optional>
#include <string>
#include <string_view>

// The constant tables of the Japanese kana rules. Lookups compare texts under canonical equivalence.
namespace corvenna::JapaneseKanaTable {

// 189 kana, kana pairs and punctuation marks to their phonemes (か → ka, きゃ → kʲa, 。 → ".").
const CanonicalTextMap<std::string>& kanaTable();
// The phonemes of a key, or none.
const std::string* phonemes(std::string_view kana);
// The small kana ゃ ゅ ょ ぁ ぃ ぅ ぇ ぉ.
bool isSutegana(std::string_view character);
// The iteration marks 〃 々 ゝ ゞ ヽ ヾ.
bool isOdoriji(std::string_view character);
// The full-size katakana of a small katakana phonetic extension (ㇰ → ク), or none.
std::optional<std::string_view> fullSizeKatakana(std::string_view character);
// The voiced form of か..こ, さ..そ, た..と, は..ほ (か → が), or none.
std::optional<std::string> addDakuten(std::string_view character);

} // namespace corvenna::JapaneseKanaTable
