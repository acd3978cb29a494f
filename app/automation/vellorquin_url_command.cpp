#include "app/automation/vellorquin_url_command.h"

#include "app/library/app_error.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/url.h"

#include <algorithm>
#include <string>

namespace vellorquin {
namespace {

constexpr std::string_view kInvalidURL = "Invalid Lumaret command URL.";
constexpr std::string_view kOneSelector =
    "Supply one mode selector: id, exact name, or mode. Other command parameters are not supported.";
constexpr std::string_view kUnknownID = "The URL selects a mode ID that does not exist.";
constexpr std::string_view kNameNotFound = "The URL's exact mode name was not found.";
constexpr std::string_view kAmbiguousName = "More than one mode has that name. Use its UUID instead.";
constexpr std::string_view kModeNeedsSelector =
    "Select a mode with vellorquin://mode?id=UUID or vellorquin://mode?name=Email.";
constexpr std::string_view kNoSelectorAccepted = "This command does not accept a mode selector.";
constexpr std::string_view kUnknownCommand =
    "Unknown Lumaret command. Supported commands: start, stop, toggle, cancel, mode, settings.";

[[noreturn]] void fail(std::string_view message) {
    throw AppError(std::string(message));
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value; // none when the item has no "="
};

// The query's items as a browser's URL components give them: split at "&", name and value at the first "=",
// both percent-decoded. An empty query has no items.
std::vector<QueryItem> queryItems(const std::optional<std::string>& query) {
    std::vector<QueryItem> items;
    if (!query || query->empty())
        return items;
    std::string_view rest = *query;
    for (;;) {
        const std::size_t end = rest.find('&');
        const std::string_view piece = rest.substr(0, end);
        const std::size_t equals = piece.find('=');
        QueryItem item;
        // The URL parser has already refused bad escapes, so decoding cannot fail here.
        item.name = platform::percentDecode(piece.substr(0, equals)).value_or("");
        if (equals != std::string_view::npos)
            item.value = platform::percentDecode(piece.substr(equals + 1)).value_or("");
        items.push_back(std::move(item));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

platform::Uuid modeWithID(std::string_view text, const std::vector<DictationMode>& modes) {
    const std::optional<platform::Uuid> id = platform::Uuid::parse(text);
    if (!id || std::none_of(modes.begin(), modes.end(), [&](const DictationMode& m) { return m.id == *id; }))
        fail(kUnknownID);
    return *id;
}

platform::Uuid modeNamed(std::string_view name, const std::vector<DictationMode>& modes) {
    std::optional<platform::Uuid> found;
    for (const DictationMode& mode : modes) {
        if (!platform::unicode::equalsIgnoringCase(mode.name, name))
            continue;
        if (found)
            fail(kAmbiguousName);
        found = mode.id;
    }
    if (!found)
        fail(kNameNotFound);
    return *found;
}

} // namespace

VellorquinURLCommand VellorquinURLCommand::parse(std::string_view text,
                                                 const std::vector<DictationMode>& modes) {
    const std::optional<platform::Url> url = platform::Url::parse(text);
    if (!url)
        fail(kInvalidURL);
    const std::string scheme = platform::ascii::lowercased(url->scheme.value_or(""));
    if (scheme != "lumaret" && scheme != "vellorquin")
        fail(kInvalidURL);
    if (url->user || url->password || url->port || (url->path != "" && url->path != "/") || url->fragment ||
        !url->host || url->host->empty())
        fail(kInvalidURL);
    const std::string command = platform::ascii::lowercased(*url->host);

    const std::vector<QueryItem> items = queryItems(url->query);
    if (items.size() > 1)
        fail(kOneSelector);
    std::optional<platform::Uuid> selector;
    if (items.size() == 1) {
        const QueryItem& item = items.front();
        const std::string name = platform::ascii::lowercased(item.name);
        if ((name != "id" && name != "name" && name != "mode") || !item.value || item.value->empty())
            fail(kOneSelector);
        const std::string& value = *item.value;
        if (name == "id" || (name == "mode" && platform::Uuid::parse(value)))
            selector = modeWithID(value, modes);
        else
            selector = modeNamed(value, modes);
    }

    if (command == "start")
        return {Kind::start, selector};
    if (command == "record" || command == "toggle")
        return {Kind::toggle, selector};
    if (command == "mode" || command == "select-mode") {
        if (!selector)
            fail(kModeNeedsSelector);
        return {Kind::selectMode, selector};
    }
    if (command == "stop" || command == "cancel" || command == "settings") {
        if (selector)
            fail(kNoSelectorAccepted);
        return {command == "stop"     ? Kind::stop
                : command == "cancel" ? Kind::cancel
                                      : Kind::settings,
                std::nullopt};
    }
    fail(kUnknownCommand);
}

} // namespace vellorquin
