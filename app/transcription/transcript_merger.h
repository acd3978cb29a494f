#pragma once

#include "app/transcription/audio_chunk_plan.h"
#include "app/transcription/transcription_result.h"

#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

// Joins the results of overlapping chunks into one transcript on the recording's time line.
struct TranscriptMerger {
    // One pair per chunk, in plan order; the times inside each result are relative to its chunk's start.
    // Words that an overlap made appear twice are dropped from the text and from the front of the chunk's
    // segments; segments are moved onto the recording's time line and sorted by start, then end. With more
    // than one chunk, speaker labels become "Clip <n> · <label>", since providers label each chunk anew.
    static TranscriptionResult
    merge(const std::vector<std::pair<AudioChunkRange, TranscriptionResult>>& chunks);

    // How many words at the end of `previous` repeat at the start of `next`, ignoring case and punctuation
    // at the ends of words: 0, or a run of 2 to 32 words.
    static int overlapWordCount(std::string_view previous, std::string_view next);
};

} // namespace vellorquin
