#include "engine/voice/kestrova_forms_input.h"

#include "engine/voice/kestrova_forms_error.h"

#include <algorithm>

namespace corvenna {
namespace {

constexpr std::size_t kContextBytes = 224;
constexpr std::size_t kOptionBytes = 96;
constexpr std::size_t kSlots = 32;

// Writes the first `limit` bytes of the text, encoded, from `at`; true when the text was longer.
bool encode(std::string_view text, std::size_t limit, std::int32_t* at) {
    const std::size_t count = std::min(text.size(), limit);
    for (std::size_t i = 0; i < count; ++i)
        at[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

} // namespace

KestrovaFormsInput::KestrovaFormsInput(std::string_view context, std::span<const std::string> options)
    : contextIds(kContextBytes, 0), optionIds(kSlots * kOptionBytes, 0), optionMask(kSlots, 0) {
    if (context.empty())
        throw KestrovaFormsError::emptyContext();
    if (options.size() < 2 || options.size() > kSlots)
        throw KestrovaFormsError::invalidOptionCount(static_cast<std::int64_t>(options.size()));
    contextWasTruncated = encode(context, kContextBytes, contextIds.data());
    for (std::size_t k = 0; k < options.size(); ++k) {
        if (options[k].empty())
            throw KestrovaFormsError::emptyOption(static_cast<std::int64_t>(k));
        if (encode(options[k], kOptionBytes, optionIds.data() + k * kOptionBytes))
            truncatedOptionIndices.push_back(static_cast<std::int64_t>(k));
        optionMask[k] = 1;
    }
}

} // namespace corvenna
