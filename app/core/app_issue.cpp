#include "app/core/app_issue.h"

#include "platform/unicode.h"

namespace vellorquin {

bool appendIssue(std::vector<AppIssue>& log, std::string_view message, platform::Date now) {
    const std::string_view trimmed = platform::unicode::trimmed(message);
    if (trimmed.empty())
        return false;
    std::string entry(trimmed);
    const auto characters = platform::unicode::characters(trimmed);
    if (characters.size() > kErrorLogMessageCharacters) {
        const std::string_view last = characters[kErrorLogMessageCharacters - 1];
        entry.resize(static_cast<std::size_t>(last.data() + last.size() - trimmed.data()));
    }
    if (!log.empty() && log.back().message == entry)
        return false;
    log.push_back(AppIssue{platform::Uuid::random(), now, std::move(entry)});
    if (log.size() > kErrorLogCapacity)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - kErrorLogCapacity));
    return true;
}

} // namespace vellorquin
