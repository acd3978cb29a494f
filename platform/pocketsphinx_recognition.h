#pragma once

#include "platform/speech_recognizer.h"

#include <filesystem>
#include <memory>

namespace platform {

// Pocketsphinx with the acoustic models installed under `modelRoot` (a folder per language tag such as
// "en-us", holding the acoustic model folder of that name, "<tag>.lm.bin" and "cmudict-<tag>.dict").
// A task ends by itself at a pause once it has run for 20 seconds (at the latest after 60), so that long
// recordings come as utterances. A task that heard no speech ends with the "no speech" error, unless an
// earlier task of the same recogniser recognised words: then it ends with an empty final result, so that the
// silence after a sentence does not count as a failure to hear. Contextual strings are not used: the n-gram
// model has no way to favour phrases.
std::shared_ptr<SpeechRecognition>
pocketsphinxRecognition(std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model");

} // namespace platform
