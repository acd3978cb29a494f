#include "app/automation/automation_command.h"

#include <algorithm>

namespace vellorquin {
namespace {

using platform::Json;

// An object whose values are all texts.
std::map<std::string, std::string> decodeTexts(const Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : json.items())
        texts.emplace(key, platform::decodeJson<std::string>(value, platform::joinPath(path, key)));
    return texts;
}

Json encodeTexts(const std::map<std::string, std::string>& texts) {
    Json object = Json::object();
    for (const auto& [key, value] : texts)
        object[key] = value;
    return object;
}

} // namespace

AutomationCommand AutomationCommand::fromJson(const Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    const Json* arguments = json.contains("arguments") ? &json.at("arguments") : nullptr;
    if (arguments == nullptr || arguments->is_null())
        platform::throwDecodeError(platform::joinPath(path, "arguments"), "a value (the key is required)");
    return AutomationCommand{reader.required<platform::Uuid>("id"), reader.required<double>("createdAt"),
                             reader.required<std::string>("action"),
                             decodeTexts(*arguments, platform::joinPath(path, "arguments"))};
}

Json AutomationCommand::toJson() const {
    return {{"id", id.string()},
            {"createdAt", createdAt},
            {"action", action},
            {"arguments", encodeTexts(arguments)}};
}

AutomationReply AutomationReply::fromJson(const Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    AutomationReply reply{reader.required<bool>("ok"), reader.optional<std::string>("error"), std::nullopt};
    if (json.contains("result") && !json.at("result").is_null())
        reply.result = decodeTexts(json.at("result"), platform::joinPath(path, "result"));
    return reply;
}

Json AutomationReply::toJson() const {
    Json json = {{"ok", ok}};
    if (error)
        json["error"] = *error;
    if (result)
        json["result"] = encodeTexts(*result);
    return json;
}

bool isAutomationAction(std::string_view action) {
    return std::find(kAutomationActions.begin(), kAutomationActions.end(), action) !=
           kAutomationActions.end();
}

} // namespace vellorquin
