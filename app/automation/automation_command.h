#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// One request of the automation folder: an action with its text arguments. Every key is required when it is
// read; unknown keys are ignored.
struct AutomationCommand {
    platform::Uuid id;
    double createdAt = 0; // seconds since 1970
    std::string action;
    std::map<std::string, std::string> arguments;

    friend bool operator==(const AutomationCommand&, const AutomationCommand&) = default;

    // Throws platform::JsonDecodeError naming what is missing or of the wrong type.
    static AutomationCommand fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// The answer written back for one request: "ok" is required when it is read, "error" and "result" are
// optional.
struct AutomationReply {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::map<std::string, std::string>> result;

    friend bool operator==(const AutomationReply&, const AutomationReply&) = default;

    static AutomationReply failure(std::string error) { return {false, std::move(error), std::nullopt}; }
    static AutomationReply success(std::map<std::string, std::string> result) {
        return {true, std::nullopt, std::move(result)};
    }

    static AutomationReply fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// The nine actions a request may name, compared exactly.
inline constexpr std::array<std::string_view, 9> kAutomationActions = {
    "select_mode",    "start_recording",   "stop_recording", "toggle_recording", "cancel",
    "add_vocabulary", "remove_vocabulary", "add_snippet",    "remove_snippet"};

bool isAutomationAction(std::string_view action);

namespace automation_messages {
inline constexpr std::string_view kInvalidRequest = "Invalid automation request.";
inline constexpr std::string_view kExpired =
    "The automation request expired. Retry while Lumaret is running.";
inline constexpr std::string_view kUnsupportedAction = "Unsupported local automation action.";
// A request whose action began but whose reply never came: the program ended meanwhile.
inline constexpr std::string_view kInterrupted =
    "The automation request was interrupted and may have run. Check Lumaret before you send it again.";
} // namespace automation_messages

} // namespace vellorquin
