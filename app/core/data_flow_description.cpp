#include "app/core/data_flow_description.h"

#include "app/library/platform_words.h"
#include "platform/unicode.h"
#include "platform/url.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vellorquin {
namespace {

std::optional<std::string> hostOf(std::string_view endpoint) {
    const auto url = platform::Url::parse(endpoint);
    if (!url || !url->host || url->host->empty())
        return std::nullopt;
    return *url->host;
}

const ProviderConnection* findConnection(const LibraryState& library, const std::optional<platform::Uuid>& id,
                                         std::string_view kind) {
    if (!id)
        return nullptr;
    const auto found =
        std::find_if(library.connections.begin(), library.connections.end(),
                     [&](const ProviderConnection& c) { return c.id == *id && c.kind == kind; });
    return found == library.connections.end() ? nullptr : &*found;
}

std::string fastDictationPart(const AppSettings& settings) {
    if (!settings.fastOnDeviceDictation)
        return "";
    if (settings.fastDictationLiveEngine() == LiveEngine::local)
        return "Fast dictation uses resident local Whisper; audio recovery stays local. ";
    return "Fast dictation uses " + std::string(platform_words::kOnDeviceSpeech) +
           "; recovery never automatically uploads audio. ";
}

std::string speechPart(const LibraryState& library, const DictationMode& mode) {
    const auto goesTo = [](std::string_view endpoint) {
        return "Accurate speech and final meeting audio go to " +
               hostOf(endpoint).value_or("the selected speech endpoint") + ".";
    };
    const ProviderConnection* connection = findConnection(library, mode.speechConnectionID, "speech");
    if (mode.speechConnectionID && connection == nullptr)
        return "Selected speech connection is missing; recognition will stop with an error.";
    if (connection != nullptr)
        return goesTo(connection->endpoint);
    if (library.settings.speechProvider == "local")
        return "Accurate speech and final meeting transcription use local Whisper.";
    return goesTo(library.settings.speechEndpoint);
}

std::string formattingPart(const LibraryState& library, const DictationMode& mode) {
    static constexpr std::array<std::string_view, 4> kLoopbackHosts{"localhost", "127.0.0.1", "::1", "[::1]"};
    const ProviderConnection* connection = findConnection(library, mode.rewriteConnectionID, "rewrite");
    const std::string& model = !mode.rewriteModelOverride.empty() ? mode.rewriteModelOverride
                               : connection != nullptr            ? connection->model
                                                                  : library.settings.rewriteModel;
    const std::string& endpoint =
        connection != nullptr ? connection->endpoint : library.settings.rewriteEndpoint;
    const std::string host = platform::unicode::lowercased(hostOf(endpoint).value_or(""));
    if (model.empty())
        return "Text formatting is off until a language model is configured.";
    if (std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end())
        return "Enabled formatting runs on your local language-model server.";
    return "Enabled formatting sends recognized text to " +
           (host.empty() ? "the configured language endpoint" : host) + ".";
}

} // namespace

std::string dataFlowDescription(const LibraryState& library) {
    const DictationMode& mode = library.selectedMode();
    return fastDictationPart(library.settings) + speechPart(library, mode) + " " +
           formattingPart(library, mode) +
           " Plain Dictation skips formatting; meeting templates may use the configured language model.";
}

} // namespace vellorquin
