#pragma once

#include "platform/enum_names.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

// One desktop step of a voice workflow.
struct WorkflowAction {
    enum class Kind { openApp, openURL, webSearch, delay };

    platform::Uuid id = platform::Uuid::random();
    Kind kind = Kind::openURL;
    std::string value;                        // application id, HTTPS address, search text or seconds
    std::optional<std::int64_t> displayIndex; // openApp only: 1-based display number
    std::optional<bool> fullscreen;           // openApp only

    friend bool operator==(const WorkflowAction&, const WorkflowAction&) = default;

    // One line that describes the step: "Open app: org.gnome.Calendar · Display 2 (main if disconnected) ·
    // Windowed", "Wait: 1.5".
    std::string summary() const;

    static WorkflowAction fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// A named list of desktop actions run when its phrase is spoken in a voice command.
struct VoiceWorkflow {
    platform::Uuid id = platform::Uuid::random();
    std::string name = "New workflow";
    std::string phrase;
    bool enabled = false;
    std::vector<WorkflowAction> actions;

    friend bool operator==(const VoiceWorkflow&, const VoiceWorkflow&) = default;

    // All five keys are required.
    static VoiceWorkflow fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::WorkflowAction::Kind> {
    using Kind = vellorquin::WorkflowAction::Kind;
    static constexpr std::array<std::pair<Kind, std::string_view>, 4> names{{
        {Kind::openApp, "openApp"},
        {Kind::openURL, "openURL"},
        {Kind::webSearch, "webSearch"},
        {Kind::delay, "delay"},
    }};
};
