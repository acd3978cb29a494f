#pragma once

#include "app/library/app_settings.h"
#include "app/library/dictation_mode.h"
#include "app/library/provider_connection.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// Where one mode's provider requests go: the settings with the mode's connections and model overrides
// applied, and the keys for the speech and the rewrite request (either may be empty).
struct ResolvedProviderRoute {
    AppSettings settings;
    std::string speechKey;
    std::string rewriteKey;

    friend bool operator==(const ResolvedProviderRoute&, const ResolvedProviderRoute&) = default;
};

// Given an account name, returns the stored key ("" when there is none); may throw.
using ProviderKeyLoader = std::function<std::string(const std::string& account)>;

class ModeProviderRouting {
public:
    static constexpr std::string_view kMissingSpeechConnection =
        "The speech connection selected by this mode is missing. Choose another connection in Modes.";
    static constexpr std::string_view kMissingRewriteConnection =
        "The language connection selected by this mode is missing. Choose another connection in Modes.";

    // Starts from the settings and the default keys. The mode's speech connection (kind "speech") then sets
    // the cloud provider, its endpoint, model and key; its rewrite connection (kind "rewrite") sets the
    // rewrite endpoint, model and key; the mode's non-blank model overrides apply last. A connection that is
    // absent or of the other purpose throws AppError; validation and loadKey errors pass through. The speech
    // connection is handled first, and any failure returns no partial route.
    static ResolvedProviderRoute resolve(const DictationMode& mode, const AppSettings& settings,
                                         const std::vector<ProviderConnection>& connections,
                                         std::string defaultSpeechKey, std::string defaultRewriteKey,
                                         const ProviderKeyLoader& loadKey);

    // The accounts of the keys that belong to the settings' own endpoints: "default-speech-" and
    // "default-rewrite-" + the origin hash of the endpoint.
    static std::string defaultSpeechKeychainAccount(std::string_view speechEndpoint);
    static std::string defaultRewriteKeychainAccount(std::string_view rewriteEndpoint);
};

} // namespace vellorquin
