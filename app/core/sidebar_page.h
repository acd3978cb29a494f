#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace vellorquin {

// The pages of the main window, in sidebar order; the raw value is the page title.
enum class SidebarPage {
    workflows,
    home,
    meetings,
    sound,
    snippets,
    modes,
    vocabulary,
    configuration,
    models,
    accuracy,
    help,
    errors,
};

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::SidebarPage> {
    using P = vellorquin::SidebarPage;
    static constexpr std::array<std::pair<P, std::string_view>, 12> names{{
        {P::workflows, "Workflows"},
        {P::home, "Home"},
        {P::meetings, "Meetings"},
        {P::sound, "Sound"},
        {P::snippets, "Snippets"},
        {P::modes, "Modes"},
        {P::vocabulary, "Vocabulary"},
        {P::configuration, "Configuration"},
        {P::models, "Models library"},
        {P::accuracy, "Accuracy lab"},
        {P::help, "Help & Tutorial"},
        {P::errors, "Errors"},
    }};
};
