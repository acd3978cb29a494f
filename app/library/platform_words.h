#pragma once

#include <string_view>

// Messages are used word for word, except where a text names a place, program or service that a Linux user
// cannot find. Those words are gathered here so that every message makes the same choice.
namespace vellorquin::platform_words {

inline constexpr std::string_view kKeychain = "keyring";          // the platform's password store
inline constexpr std::string_view kThisMachine = "this computer"; // "this Mac"
inline constexpr std::string_view kSystemSettings = "system settings";
inline constexpr std::string_view kFileManager = "file manager";
inline constexpr std::string_view kApplication = "Lumaret"; // "Lumaret.app"
inline constexpr std::string_view kOnDeviceSpeech = "on-device speech";
inline constexpr std::string_view kApplicationsFolder = "your applications menu"; // "Applications"
// How an application is named in voice workflows ("bundle identifiers", "bundle IDs").
inline constexpr std::string_view kAppIdentifiers = "desktop file IDs";
inline constexpr std::string_view kAppIdentifierExample = "org.gnome.TextEditor"; // "com.apple.Safari"
// Where a full-screen window goes ("macOS chooses Space"): the window manager keeps it on a workspace.
inline constexpr std::string_view kFullscreenPlace = "the desktop chooses the workspace";
inline constexpr std::string_view kWorkspace = "workspace"; // "Space"
// How a build is signed ("ad-hoc signed, not notarized"): Linux has no notarization; a distribution signs
// the packages it ships.
inline constexpr std::string_view kBuildSigning = "not signed by a distribution";
// What the on-device recogniser needs ("Speech Recognition permission"): no grant, its model on disk.
inline constexpr std::string_view kOnDeviceSpeechNeeds = "its English model installed";
// What capturing other programs' sound needs ("Screen & System Audio Recording access"): no grant, a
// monitor of the sound output.
inline constexpr std::string_view kSystemAudioNeeds = "a monitor source of the sound output";

// Where calendar access is granted ("System Settings → Privacy & Security → Calendars"): choosing the
// calendar folder is the grant.
inline constexpr std::string_view kCalendarAccessPlace =
    "Meetings → Connect Calendar… by choosing your calendar folder";
// Who reports that a program takes microphone input ("macOS").
inline constexpr std::string_view kMicrophoneReporter = "The sound server";

// Modifier keys in shortcut names and messages, in display order ("⌃", "⌥", "⇧", "⌘"; "Control", "Option",
// "Command"). Command is the Super key in global shortcuts.
inline constexpr std::string_view kControlKey = "Ctrl";
inline constexpr std::string_view kOptionKey = "Alt";
inline constexpr std::string_view kShiftKey = "Shift";
inline constexpr std::string_view kCommandKey = "Super";

} // namespace vellorquin::platform_words
