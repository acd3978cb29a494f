#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// One downloadable whisper.cpp GGML model file and what the published file must be.
struct LocalModelDescriptor {
    std::string id;         // short stable key of the row
    std::string name;       // display name: the size word, " · " and a hint
    std::string filename;   // in the model repository and in the models folder
    std::int64_t byteCount; // exact size of the published file
    std::string sha256;     // 64 lower-case hexadecimal digits

    friend bool operator==(const LocalModelDescriptor&, const LocalModelDescriptor&) = default;

    // The four models offered, smallest first, in the order the settings list them.
    static const std::vector<LocalModelDescriptor>& catalog();
    // The model the first-run guide offers a fresh install: quick to fetch, and good enough to dictate.
    static constexpr std::string_view kRecommendedID = "base";
};

} // namespace vellorquin
