#include "app/ui/shell/main_view_labels.h"

#include "platform/unicode.h"
#include "platform/url.h"

#include <algorithm>

namespace vellorquin::ui {

std::string_view pageIcon(SidebarPage page) {
    switch (page) {
    case SidebarPage::workflows:
        return "list.bullet.rectangle";
    case SidebarPage::home:
        return "house";
    case SidebarPage::meetings:
        return "person.2";
    case SidebarPage::sound:
        return "speaker.wave.2";
    case SidebarPage::snippets:
        return "text.badge.plus";
    case SidebarPage::modes:
        return "sparkles";
    case SidebarPage::vocabulary:
        return "book.closed";
    case SidebarPage::configuration:
        return "slider.horizontal.3";
    case SidebarPage::models:
        return "cpu";
    case SidebarPage::accuracy:
        return "chart.bar.xaxis";
    case SidebarPage::help:
        return "questionmark.circle";
    case SidebarPage::errors:
        return "exclamationmark.bubble";
    }
    return "circle";
}

std::string formattingRoute(const DictationMode& mode, const LibraryState& library) {
    constexpr std::string_view off = "Formatting off · raw text";
    if (mode.processingInstruction().empty())
        return std::string(off);
    const ProviderConnection* connection = nullptr;
    if (mode.rewriteConnectionID) {
        const auto found =
            std::find_if(library.connections.begin(), library.connections.end(), [&](const auto& c) {
                return c.id == *mode.rewriteConnectionID && c.kind == "rewrite";
            });
        if (found == library.connections.end())
            return "Formatting · connection missing";
        connection = &*found;
    }
    const std::string& model = !mode.rewriteModelOverride.empty() ? mode.rewriteModelOverride
                               : connection                       ? connection->model
                                                                  : library.settings.rewriteModel;
    if (platform::unicode::trimmed(model).empty())
        return std::string(off);
    const std::string& endpoint = connection ? connection->endpoint : library.settings.rewriteEndpoint;
    std::string host;
    if (const std::optional<platform::Url> url = platform::Url::parse(endpoint); url && url->host)
        host = platform::unicode::lowercased(*url->host);
    for (const char* local : {"localhost", "127.0.0.1", "::1", "[::1]"})
        if (host == local)
            return "Formatting · local server";
    return "Formatting · remote endpoint";
}

EngineLabel engineLabel(const DictationMode& mode, const AppSettings& settings) {
    if (!mode.speechConnectionID && settings.speechProvider == "local")
        return {"On-device transcription", "lock.shield"};
    return {"API transcription", "cloud"};
}

} // namespace vellorquin::ui
