#include "app/transcription/mode_provider_routing.h"

#include "app/library/app_error.h"
#include "app/library/provider_credential_identity.h"

#include <algorithm>

namespace vellorquin {
namespace {

// The first connection with this id and purpose; one with the right id but the other purpose is no match.
const ProviderConnection& connectionFor(const std::vector<ProviderConnection>& connections,
                                        const platform::Uuid& id, std::string_view kind,
                                        std::string_view missingMessage) {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const ProviderConnection& c) {
        return c.id == id && c.kind == kind;
    });
    if (found == connections.end())
        throw AppError(std::string(missingMessage));
    found->validate();
    return *found;
}

} // namespace

ResolvedProviderRoute ModeProviderRouting::resolve(const DictationMode& mode, const AppSettings& settings,
                                                   const std::vector<ProviderConnection>& connections,
                                                   std::string defaultSpeechKey,
                                                   std::string defaultRewriteKey,
                                                   const ProviderKeyLoader& loadKey) {
    ResolvedProviderRoute route{settings, std::move(defaultSpeechKey), std::move(defaultRewriteKey)};
    if (mode.speechConnectionID) {
        const ProviderConnection& connection =
            connectionFor(connections, *mode.speechConnectionID, "speech", kMissingSpeechConnection);
        // The mode's connection wins even over a local speech setting.
        route.settings.speechProvider = "cloud";
        route.settings.speechEndpoint = connection.endpoint;
        route.settings.speechModel = connection.model;
        route.speechKey = loadKey(connection.keychainAccount());
    }
    if (mode.rewriteConnectionID) {
        const ProviderConnection& connection =
            connectionFor(connections, *mode.rewriteConnectionID, "rewrite", kMissingRewriteConnection);
        route.settings.rewriteEndpoint = connection.endpoint;
        route.settings.rewriteModel = connection.model;
        route.rewriteKey = loadKey(connection.keychainAccount());
    }
    route.settings = route.settings.resolving(mode);
    return route;
}

std::string ModeProviderRouting::defaultSpeechKeychainAccount(std::string_view speechEndpoint) {
    return "default-speech-" + ProviderCredentialIdentity::originHash(speechEndpoint);
}

std::string ModeProviderRouting::defaultRewriteKeychainAccount(std::string_view rewriteEndpoint) {
    return "default-rewrite-" + ProviderCredentialIdentity::originHash(rewriteEndpoint);
}

} // namespace vellorquin
