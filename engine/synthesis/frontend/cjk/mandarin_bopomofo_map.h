#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Pinyin syllables in the phoneme alphabet of the Mandarin Kokoro voices: a bopomofo letter for the initial,
// one symbol for the whole final (a Han character stands for each compound final), ㄦ for an r-coloured
// syllable and the tone as an ASCII digit; and the punctuation marks that pass through to the phonemes.
namespace corvenna::MandarinBopomofoMap {

using SymbolMap = std::unordered_map<std::string, std::string>;

const SymbolMap& initialMap(); // 21 initials: b → ㄅ ... s → ㄙ
const SymbolMap& finalMap();   // 38 finals: a → ㄚ ... ong → 中, vn → 云
// ; : , . ! ? / — … " ( ) “ ” and the space.
const CanonicalTextSet& allowedPunctuation();

// The syllable (toneless, ü written v) with its tone and erhua flag, or none when it cannot be written: an
// empty syllable, an initial or final outside the maps. Tones other than 1-5 add no digit.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

// Zero-initial syllables written with y and w in their final's own spelling (yi → i, wei → uei, yu → v);
// any other text unchanged.
std::string normalizePinyinForLookup(std::string_view syllable);

// A bare "i" final after z, c, s becomes "ii"; after zh, ch, sh, r "iii".
void sibilantIFix(std::string_view initial, std::string& final);

} // namespace corvenna::MandarinBopomofoMap
