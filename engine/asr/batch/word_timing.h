#pragma once

#include "engine/foundation/asr_result.h"
#include "platform/json.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One recognised word: its text without boundary marks, and where it lies in the audio (seconds).
struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    static WordTiming fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// Words rebuilt from token timings: a token starting with "▁" or a space begins a word (losing that one
// character), any other token continues the word before it (or begins the first one). "<blank>", "<pad>" and
// empty tokens are skipped. Words are trimmed of tabs and space separators; a word that trims to nothing is
// dropped.
std::vector<WordTiming> buildWordTimings(std::span<const TokenTiming> tokens);

} // namespace corvenna
