#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The classifier's input: the context and the options as UTF-8 bytes, each byte b as b + 1 (0 is no byte),
// cut by bytes to the model's limits.
struct KestrovaFormsInput {
    std::vector<std::int32_t> contextIds;             // 224: the context's bytes from position 0, then zeros
    std::vector<std::int32_t> optionIds;              // 32 rows of 96: option k's bytes in row k, then zeros
    std::vector<std::int32_t> optionMask;             // 32: 1 for each given option
    bool contextWasTruncated = false;                 // the context has more than 224 bytes
    std::vector<std::int64_t> truncatedOptionIndices; // ascending: options of more than 96 bytes

    // Throws KestrovaFormsError: emptyContext, invalidOptionCount (not 2...32), emptyOption (the first empty
    // one), in that order. Whitespace counts: an option of one space is not empty.
    KestrovaFormsInput(std::string_view context, std::span<const std::string> options);
};

} // namespace corvenna
