#pragma once

#include "platform/audio/audio_file_error.h"

#include <filesystem>

// Recordings whose writer never finished them (the program was killed, or the computer lost its power, while
// it recorded), made readable as far as they got. Each call leaves a file it does not recognise as it was.
namespace platform::audio {

enum class InterruptedRecording {
    whole,    // its writer finished it: nothing to mend
    readable, // made whole (or, examined, to be made whole): every whole frame or fragment on disk is in it
    empty,    // it holds no audio at all
    unknown,  // not a file of the kind asked for, or one that cannot be mended; left as it was
};

// Whether a call mends the file, or only tells what it would find: it then never writes to it.
enum class Mending { mend, examine };

// A WAV file as WavWriter writes it, whose data chunk comes last: what lies after the data chunk's header up
// to the end of the file is its audio. Sizes that say otherwise (never patched by a writer that was killed:
// 0, or an earlier patch's, or 0xFFFFFFFF, or more than the file holds) are set from the file's length: the
// RIFF size, the data size and a float file's frame count; a last frame cut short is cut off. A file of more
// than the 4 GiB a WAV file can state is unknown. Throws AudioFileError (cannotOpen, writeFailed) when it
// cannot be read or mended.
InterruptedRecording completeInterruptedWav(const std::filesystem::path& file,
                                            Mending mending = Mending::mend);

// An M4A file as AacM4aWriter writes it in fragments: a last fragment that was not written whole is cut off,
// so that the file ends after its last whole one; one that ends with the index of its fragments, which the
// writer's close() adds, is whole. A file whose index was to come at its end (written whole or
// not at all) is readable when it is whole and unknown when its index is missing. Throws AudioFileError
// (cannotOpen, writeFailed) when it cannot be read or mended.
InterruptedRecording completeInterruptedM4a(const std::filesystem::path& file,
                                            Mending mending = Mending::mend);

} // namespace platform::audio
