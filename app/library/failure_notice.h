#pragma once

#include <string>
#include <string_view>

namespace vellorquin {

// What a short notice of a failure says (the recording overlay, a desktop notification), which shows only the
// start of a long text: the reason first, and no file path, which the Errors page and standard error give.
//
// Every path goes, with the word that leads to it ("at", "in", "to", "from", "into"), quoted or not:
//   The recording is preserved at /home/ann/x.wav, but … → The recording is preserved, but …
// A path that a reason follows puts the reason before its sentence:
//   Could not write the audio file "/home/ann/x.wav": No space left on device.
//   → No space left on device. Could not write the audio file.
// A bare path goes on across the spaces of a user's folders (our own file names hold none):
//   Could not move a file to /home/Ann Lee/Meeting Recordings/1B.m4a: No space left on device.
//   → No space left on device. Could not move a file.
// A message without a path comes back as it is.
std::string failureNotice(std::string_view message);

// A failure's text made to end as a sentence, so that another can follow it: with a full stop unless it ends
// with one, or with "!", "?" or "…" ("… No space left on device" → "… No space left on device.").
std::string asSentence(std::string text);

} // namespace vellorquin
