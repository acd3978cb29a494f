#pragma once

#include "app/core/sidebar_page.h"
#include "app/library/library_state.h"

#include <string>
#include <string_view>

// The texts the main window derives from the library: the sidebar's symbols, where the selected mode's text
// formatting runs, and how it transcribes.
namespace vellorquin::ui {

std::string_view pageIcon(SidebarPage page);

// "Formatting off · raw text", "Formatting · connection missing", "Formatting · local server" or
// "Formatting · remote endpoint".
std::string formattingRoute(const DictationMode& mode, const LibraryState& library);

struct EngineLabel {
    std::string text;   // "On-device transcription" or "API transcription"
    std::string symbol; // "lock.shield" or "cloud"
    friend bool operator==(const EngineLabel&, const EngineLabel&) = default;
};
EngineLabel engineLabel(const DictationMode& mode, const AppSettings& settings);

} // namespace vellorquin::ui
