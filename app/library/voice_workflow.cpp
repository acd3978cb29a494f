#include "app/library/voice_workflow.h"

#include "app/library/platform_words.h"

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

WorkflowAction WorkflowAction::fromJson(const Json& json, std::string_view path) {
    JsonObjectReader reader(json, path);
    WorkflowAction action;
    action.id = reader.required<platform::Uuid>("id");
    action.kind = reader.required<Kind>("kind");
    action.value = reader.required<std::string>("value");
    action.displayIndex = reader.optional<std::int64_t>("displayIndex");
    action.fullscreen = reader.optional<bool>("fullscreen");
    return action;
}

std::string WorkflowAction::summary() const {
    std::string label;
    switch (kind) {
    case Kind::openApp:
        label = "Open app";
        break;
    case Kind::openURL:
        label = "Open website";
        break;
    case Kind::webSearch:
        label = "Search web";
        break;
    case Kind::delay:
        label = "Wait";
        break;
    }
    std::string line = label + ": " + value;
    if (kind != Kind::openApp)
        return line;
    if (displayIndex)
        line += *displayIndex == 1
                    ? std::string(" · Main display")
                    : " · Display " + std::to_string(*displayIndex) + " (main if disconnected)";
    if (fullscreen)
        line += *fullscreen ? " · Fullscreen (" + std::string(platform_words::kFullscreenPlace) + ")"
                            : std::string(" · Windowed");
    return line;
}

Json WorkflowAction::toJson() const {
    Json json = {{"id", id.string()}, {"kind", std::string(platform::toString(kind))}, {"value", value}};
    if (displayIndex)
        json["displayIndex"] = *displayIndex;
    if (fullscreen)
        json["fullscreen"] = *fullscreen;
    return json;
}

VoiceWorkflow VoiceWorkflow::fromJson(const Json& json, std::string_view path) {
    JsonObjectReader reader(json, path);
    VoiceWorkflow workflow;
    workflow.id = reader.required<platform::Uuid>("id");
    workflow.name = reader.required<std::string>("name");
    workflow.phrase = reader.required<std::string>("phrase");
    workflow.enabled = reader.required<bool>("enabled");
    workflow.actions = reader.required<std::vector<WorkflowAction>>("actions");
    return workflow;
}

Json VoiceWorkflow::toJson() const {
    return {{"id", id.string()},
            {"name", name},
            {"phrase", phrase},
            {"enabled", enabled},
            {"actions", platform::encodeJson(actions)}};
}

} // namespace vellorquin
