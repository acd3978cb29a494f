#include "app/desktop/mode_context_matcher.h"

#include "platform/unicode.h"
#include "platform/url.h"

#include <string_view>
#include <vector>

namespace vellorquin::ModeContextMatcher {
namespace {

// The pieces of a comma-separated list, trimmed, without empty ones.
std::vector<std::string> listed(std::string_view list, bool lowerCase) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string_view piece = platform::unicode::trimmed(list.substr(from, comma - from));
        if (!piece.empty())
            pieces.push_back(lowerCase ? platform::unicode::lowercased(piece) : std::string(piece));
        from = comma + 1;
    }
    return pieces;
}

std::optional<std::string> webHost(std::string_view address) {
    const auto url = platform::Url::parse(address);
    if (!url || !url->scheme)
        return std::nullopt;
    const std::string scheme = platform::unicode::lowercased(*url->scheme);
    if (scheme != "https" && scheme != "http")
        return std::nullopt;
    if (!url->host || url->host->empty())
        return std::nullopt;
    std::string host = platform::unicode::lowercased(*url->host);
    if (host.ends_with('.'))
        host.pop_back();
    return host;
}

} // namespace

std::optional<std::string> host(const std::optional<std::string>& address) {
    if (!address)
        return std::nullopt;
    return webHost(*address);
}

bool matches(const DictationMode& mode, const std::optional<std::string>& bundleID,
             const std::optional<std::string>& siteHost) {
    const std::vector<std::string> applications = listed(mode.appBundleIDs, false);
    const std::vector<std::string> domains = listed(mode.siteDomains, true);
    bool applicationFits = true;
    if (!applications.empty()) {
        applicationFits = false;
        for (const auto& id : applications)
            applicationFits = applicationFits || (bundleID && *bundleID == id);
    } else if (domains.empty()) {
        return false;
    }
    if (domains.empty())
        return applicationFits;
    if (!siteHost)
        return false;
    const std::string target = platform::unicode::lowercased(*siteHost);
    for (const auto& entry : domains) {
        const std::string address = entry.find("://") != std::string::npos ? entry : "https://" + entry;
        const auto domain = webHost(address);
        if (!domain || domain->empty())
            continue;
        if (target == *domain || target.ends_with("." + *domain))
            return applicationFits;
    }
    return false;
}

} // namespace vellorquin::ModeContextMatcher
