#pragma once

#include "app/library/voice_workflow.h"
#include "platform/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Phrase matching and the rules every voice workflow must pass before it runs.
namespace vellorquin::WorkflowSharing {

inline constexpr std::string_view kInvalidWorkflow =
    "Invalid workflow. Use 1\u201320 supported actions, an explicit phrase, app bundle identifiers, HTTPS "
    "URLs "
    "without credentials/query/fragment, and at most 60 seconds total delay.";

// The text lower-cased (locale-independent), split at every character that is neither a letter nor a number,
// and joined with single spaces: "Don't  STOP!" becomes "don t stop". Diacritics stay.
std::string normalized(std::string_view text);

// The one enabled workflow whose normalized phrase equals the normalized spoken text (under canonical
// equivalence); none when no workflow or more than one matches.
std::optional<VoiceWorkflow> match(std::string_view spoken, const std::vector<VoiceWorkflow>& workflows);

// Throws ProviderError kInvalidWorkflow at the first rule broken: a name of 1 to 100 characters, a phrase
// with a letter or number and at most 200 characters, 1 to 20 actions whose values fit their kinds, and at
// most 60 seconds of delays.
void validate(const VoiceWorkflow& workflow);

// The text as an "https" address with a host and without user, password, query or fragment. Throws
// ProviderError kInvalidWorkflow otherwise.
platform::Url httpsURL(std::string_view text);

// The seconds of a delay action's value by strtod's rules in the C locale; none when the text does not read
// in full (a leading space counts as unreadable).
std::optional<double> delaySeconds(std::string_view value);

} // namespace vellorquin::WorkflowSharing
