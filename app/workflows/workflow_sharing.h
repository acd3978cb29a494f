#pragma once

#include "app/library/platform_words.h"
#include "app/library/voice_workflow.h"
#include "platform/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Phrase matching, the rules every voice workflow must pass before it is saved, shared or run, and the
// document through which one workflow is shared as JSON text.
namespace vellorquin::WorkflowSharing {

inline const std::string kInvalidWorkflow =
    "Invalid workflow. Use 1\u201320 supported actions, an explicit phrase, app " +
    std::string(platform_words::kAppIdentifiers) +
    ", HTTPS URLs without credentials/query/fragment, and at most 60 seconds total delay.";

// The longest sharing document that imported() reads, in UTF-8 bytes.
inline constexpr std::size_t kMaximumDocumentBytes = 65536;

// The text lower-cased (locale-independent), split at every character that is neither a letter nor a number,
// and joined with single spaces: "Don't  STOP!" becomes "don t stop". Diacritics stay.
std::string normalized(std::string_view text);

// The one enabled workflow whose normalized phrase equals the normalized spoken text (under canonical
// equivalence); none when no workflow or more than one matches.
std::optional<VoiceWorkflow> match(std::string_view spoken, const std::vector<VoiceWorkflow>& workflows);

// Throws ProviderError kInvalidWorkflow at the first rule broken: a name of 1 to 100 characters, a phrase
// with a letter or number and at most 200 characters, 1 to 20 actions whose values fit their kinds, and at
// most 60 seconds of delays. An application is named by its desktop file ID (isAppIdentifier).
void validate(const VoiceWorkflow& workflow);

// Whether the text is a desktop file ID: parts of ASCII letters, digits, "-" and "_", separated by single
// dots ("org.gnome.TextEditor", "firefox-esr", "kde-okular").
bool isAppIdentifier(std::string_view text);

// The text as an "https" address with a host and without user, password, query or fragment. Throws
// ProviderError kInvalidWorkflow otherwise.
platform::Url httpsURL(std::string_view text);

// The seconds of a delay action's value by strtod's rules in the C locale; none when the text does not read
// in full (a leading space counts as unreadable).
std::optional<double> delaySeconds(std::string_view value);

// The sharing document of a valid workflow, {"version": 1, "workflow": {...}}, pretty-printed with sorted
// keys; the workflow's ids and enabled flag as they are. Throws ProviderError kInvalidWorkflow for an invalid
// workflow. (Named for what it gives, as "export" is a C++ keyword.)
std::string exported(const VoiceWorkflow& workflow);

// The workflow of a sharing document as a new, disabled workflow: new ids for it and each action, the rest
// unchanged. Throws ProviderError kInvalidWorkflow for a text over kMaximumDocumentBytes (before reading it),
// a version other than 1 or an invalid workflow; platform::JsonDecodeError with the decoder's description
// for a text that does not decode.
VoiceWorkflow imported(std::string_view text);

} // namespace vellorquin::WorkflowSharing
