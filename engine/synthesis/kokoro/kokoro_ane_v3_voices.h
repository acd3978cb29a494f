#pragma once

#include "engine/synthesis/frontend/kokoro_ane_variant.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_pins.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

// The voice half of the newer Kokoro generation's assets: which languages it serves, which voice names
// belong to a language, and voice files fetched, checked and stored in the asset folder.
namespace corvenna::KokoroAneV3Assets {

// Throws KokoroAneError inputProcessingFailed "ANE-v3 currently supports English, Japanese and Mandarin".
void validateVariant(KokoroAneVariant variant);

// A name of the language's prefixes ("af_", "am_", "bf_", "bm_"; "zf_", "zm_"; "jf_", "jm_") made only of
// "a"-"z", "0"-"9" and "_". Throws invalidVoicePack "Unsupported ANE-v3 language" for Spanish and French,
// and "Voice '<voice>' does not belong to <variant>" otherwise.
void validateVoice(std::string_view voice, KokoroAneVariant variant);

// Exactly 510 x 256 little-endian 32-bit floats, all finite.
bool validVoiceData(std::string_view bytes);

// The voice file of the English JSON form (rows "1" ... "510" of 256 numbers; other keys ignored). JSON
// errors pass through; throws invalidVoicePack "Invalid English voice row <k>" for a missing, short, long
// or non-finite row.
std::string decodeEnglishVoice(std::string_view json);

// "<root>/<voice>.bin" or "<root>/voices/<voice>.bin" when valid; otherwise fetched at the base revision,
// checked (invalidVoicePack "Invalid downloaded voice size") and stored as the second.
std::filesystem::path ensureVoice(std::string_view voice, KokoroAneVariant variant,
                                  const std::filesystem::path& root, std::stop_token stop = {},
                                  const KokoroAneV3Pins& pins = KokoroAneV3Pins::shipped());

} // namespace corvenna::KokoroAneV3Assets
