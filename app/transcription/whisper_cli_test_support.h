#pragma once

// Test support for the tests that run a stand-in whisper-cli: the JSON reply it writes, and the log of the
// arguments of each of its calls.

#include "platform/json.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vellorquin::whisper_cli_test {

// The JSON file whisper-cli writes: one entry per word (from, to in milliseconds, and its text).
inline std::string whisperReply(const std::vector<std::tuple<int, int, std::string>>& words) {
    platform::Json entries = platform::Json::array();
    for (const auto& [from, to, text] : words)
        entries.push_back({{"offsets", {{"from", from}, {"to", to}}}, {"text", text}});
    return platform::writeJson(platform::Json{{"transcription", entries}}, {});
}

// The lines of a stand-in's shell script that append its arguments to "calls.log" in `folder`, one per line,
// and "--" after each call.
inline std::string callLogging(const std::filesystem::path& folder) {
    const std::string d = folder.string();
    return "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" + d +
           "/calls.log'; done\n"
           "echo -- >> '" +
           d + "/calls.log'\n";
}

// The argument lists of the stand-in's calls, read back from "calls.log" in `folder`.
inline std::vector<std::vector<std::string>> whisperCalls(const std::filesystem::path& folder) {
    std::vector<std::vector<std::string>> calls(1);
    if (!std::filesystem::exists(folder / "calls.log"))
        return {};
    std::istringstream lines(testing_support::readFile(folder / "calls.log"));
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            calls.emplace_back();
        else
            calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
}

} // namespace vellorquin::whisper_cli_test
