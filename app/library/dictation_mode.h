#pragma once

#include "app/library/hot_key_spec.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// What to do with one dictation: how to rewrite it, which language is spoken, where the mode is chosen
// automatically, which connections and models replace the global ones, and its own shortcut.
struct DictationMode {
    platform::Uuid id = platform::Uuid::random();
    std::string name;
    std::string icon = "waveform";
    std::string instruction;    // empty: the transcript is used without a rewrite
    std::optional<double> tone; // 0 very casual … 1 very formal
    std::string language = "auto";
    std::string appBundleIDs; // comma-separated application ids
    std::optional<platform::Uuid> speechConnectionID;
    std::optional<platform::Uuid> rewriteConnectionID;
    std::string speechModelOverride;
    std::string localModelOverride;
    std::string rewriteModelOverride;
    std::string siteDomains; // comma-separated website domains
    std::optional<HotKeySpec> shortcut;
    bool autoPaste = true;

    friend bool operator==(const DictationMode&, const DictationMode&) = default;

    // The six built-in modes, with ids drawn once per process run.
    static const std::vector<DictationMode>& defaults();

    // The instruction sent to the rewrite service, with the tone sentence when a tone is set.
    std::string processingInstruction() const;
    std::string toneDescription() const;

    // Missing keys take their defaults (a new id when "id" is missing); "name" is required. A present tone is
    // clamped to [0, 1], and a non-finite one becomes 0.5.
    static DictationMode fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
