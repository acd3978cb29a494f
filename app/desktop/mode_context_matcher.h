#pragma once

#include "app/library/dictation_mode.h"

#include <optional>
#include <string>

// Whether a dictation mode is meant for the paste target's application and website.
namespace vellorquin::ModeContextMatcher {

// The lower-case host of an "http" or "https" address, without one trailing dot; none for a text without
// such a scheme or without a host.
std::optional<std::string> host(const std::optional<std::string>& address);

// The mode's comma-separated application ids (exact, case-sensitive) and website domains (a host equal to
// the domain or ending in "." and the domain) against the target. With both lists, both must fit; with
// one, that one; a mode that names neither never matches.
bool matches(const DictationMode& mode, const std::optional<std::string>& bundleID,
             const std::optional<std::string>& siteHost);

} // namespace vellorquin::ModeContextMatcher
