#pragma once

#include <optional>
#include <string>
#include <vector>

// The privacy rule that decides whether the text of a focused field may be captured as context.
namespace vellorquin::ContextCapturePolicy {

// False for a secure field; for a description (the field's subrole, role description, description,
// identifier and placeholder, as far as present) that names something sensitive: one of the sensitive
// phrases anywhere, or "otp", "ssn" or "pin" as a word; and for a value that equals its non-blank
// placeholder after trimming, which is no real text. True otherwise.
bool allows(const std::vector<std::string>& metadata, const std::optional<std::string>& value,
            const std::optional<std::string>& placeholder, bool secure);

} // namespace vellorquin::ContextCapturePolicy
