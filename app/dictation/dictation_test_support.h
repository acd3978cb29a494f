#pragma once

// Test support for the dictation road: real speech from espeak-ng, a stand-in whisper-cli that answers
// known text, and a local OpenAI-compatible server for cloud transcription and formatting.

#include "app/transcription/transcription_test_media.h"
#include "app/transcription/whisper_cli_test_support.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace vellorquin::dictation_test {

// whisper-cli's JSON output for a text: one entry per word, 400 ms each.
inline std::string whisperReply(const std::string& text) {
    std::vector<std::tuple<int, int, std::string>> entries;
    std::istringstream words(text);
    int from = 0;
    for (std::string word; words >> word; from += 400)
        entries.emplace_back(from, from + 400, " " + word);
    return whisper_cli_test::whisperReply(entries);
}

// A stand-in whisper-cli in `folder`. It appends its arguments to "calls.log", one per line and "--" after
// each call, finds the output base (-of), and then runs `body` with $out set. The default body answers with
// the contents of "reply.json" in the folder.
inline std::filesystem::path fakeWhisperCli(const std::filesystem::path& folder, std::string body = {}) {
    const std::string d = folder.string();
    if (body.empty())
        body = "cp '" + d + "/reply.json' \"$out.json\"";
    const std::filesystem::path script = folder / "fake-whisper-cli";
    testing_support::writeFile(script, "#!/bin/sh\n" + whisper_cli_test::callLogging(folder) +
                                           "while [ $# -gt 0 ]; do\n"
                                           "  case \"$1\" in -of) out=\"$2\"; shift ;; esac\n"
                                           "  shift\n"
                                           "done\n" +
                                           body + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// The argument lists of the stand-in's calls.
using whisper_cli_test::whisperCalls;

// The value that follows `flag` in one call's arguments, or "" when the flag is missing.
inline std::string argumentAfter(const std::vector<std::string>& call, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < call.size(); ++i) {
        if (call[i] == flag)
            return call[i + 1];
    }
    return "";
}

// One second of digital silence, 16 kHz mono 16-bit.
inline std::filesystem::path silence(const std::filesystem::path& file) {
    test_media::run(
        {"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", file.string(), "trim", "0", "1"});
    return file;
}

} // namespace vellorquin::dictation_test
