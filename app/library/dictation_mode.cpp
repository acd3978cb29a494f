#include "app/library/dictation_mode.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

const std::vector<DictationMode>& DictationMode::defaults() {
    static const std::vector<DictationMode> modes = [] {
        auto mode = [](std::string name, std::string icon, std::optional<double> tone,
                       std::string instruction) {
            DictationMode m;
            m.name = std::move(name);
            m.icon = std::move(icon);
            m.tone = tone;
            m.instruction = std::move(instruction);
            return m;
        };
        return std::vector<DictationMode>{
            mode("Dictation", "waveform", std::nullopt, ""),
            mode("Clean", "sparkles", std::nullopt,
                 "Clean up this dictation. Remove fillers and false starts, fix punctuation, and preserve "
                 "meaning, "
                 "language, names, and technical terms. Output only the cleaned text."),
            mode("Message", "message", 0.5,
                 "Format the dictation as a clear, natural message. Remove filler words. Preserve intent and "
                 "language. Output only the message."),
            mode(
                "Email", "envelope", 0.75,
                "Format this dictation as a clear email. Preserve facts, names, intent, and language. Do not "
                "invent details. Output only the email."),
            mode("Notes", "note.text", std::nullopt,
                 "Organize the dictation into concise notes with headings and bullet points. Preserve all "
                 "substantive facts and original language. Output only the notes."),
            mode("Translate", "character.bubble", std::nullopt,
                 "Translate the dictation to fluent English, preserving meaning, names and technical terms. "
                 "Output "
                 "only the translation."),
        };
    }();
    return modes;
}

std::string DictationMode::toneDescription() const {
    if (!tone)
        return "balanced and natural";
    const double t = *tone;
    if (t < 0 || std::isnan(t))
        return "very casual and conversational";
    if (t >= 1)
        return "very formal and professional";
    if (t < 0.125)
        return "very casual and conversational";
    if (t < 0.375)
        return "casual and clear";
    if (t < 0.625)
        return "balanced and natural";
    if (t < 0.875)
        return "formal and polished";
    return "very formal and professional";
}

std::string DictationMode::processingInstruction() const {
    if (platform::unicode::trimmed(instruction).empty() || !tone)
        return instruction;
    return instruction + "\n\nUser-selected tone: " + toneDescription() +
           ". Apply this tone to style while preserving the original meaning, language, names, facts and "
           "technical "
           "terms. Do not invent details or change substantive intent. If general style wording above "
           "differs, use "
           "this user-selected tone.";
}

DictationMode DictationMode::fromJson(const Json& json, std::string_view path) {
    JsonObjectReader reader(json, path);
    DictationMode mode;
    mode.id = reader.value("id", platform::Uuid::random());
    mode.name = reader.required<std::string>("name");
    mode.icon = reader.value<std::string>("icon", "waveform");
    mode.instruction = reader.value<std::string>("instruction", "");
    if (auto tone = reader.optional<double>("tone"))
        mode.tone = std::isfinite(*tone) ? std::clamp(*tone, 0.0, 1.0) : 0.5;
    mode.language = reader.value<std::string>("language", "auto");
    mode.appBundleIDs = reader.value<std::string>("appBundleIDs", "");
    mode.speechConnectionID = reader.optional<platform::Uuid>("speechConnectionID");
    mode.rewriteConnectionID = reader.optional<platform::Uuid>("rewriteConnectionID");
    mode.speechModelOverride = reader.value<std::string>("speechModelOverride", "");
    mode.localModelOverride = reader.value<std::string>("localModelOverride", "");
    mode.rewriteModelOverride = reader.value<std::string>("rewriteModelOverride", "");
    mode.siteDomains = reader.value<std::string>("siteDomains", "");
    mode.shortcut = reader.optional<HotKeySpec>("shortcut");
    mode.autoPaste = reader.value("autoPaste", true);
    return mode;
}

Json DictationMode::toJson() const {
    Json json = {{"id", id.string()},
                 {"name", name},
                 {"icon", icon},
                 {"instruction", instruction},
                 {"language", language},
                 {"appBundleIDs", appBundleIDs},
                 {"siteDomains", siteDomains},
                 {"autoPaste", autoPaste},
                 {"speechModelOverride", speechModelOverride},
                 {"localModelOverride", localModelOverride},
                 {"rewriteModelOverride", rewriteModelOverride}};
    if (tone)
        json["tone"] = *tone;
    if (shortcut)
        json["shortcut"] = shortcut->toJson();
    if (speechConnectionID)
        json["speechConnectionID"] = speechConnectionID->string();
    if (rewriteConnectionID)
        json["rewriteConnectionID"] = rewriteConnectionID->string();
    return json;
}

} // namespace vellorquin
