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

// What pasting into other programs needs ("Accessibility permission", "Accessibility access for Lumaret"):
// nothing is granted to one program here; the desktop's assistive technologies (its accessibility bus) are on
// or off for every program.
inline constexpr std::string_view kAccessibilityAccess = "assistive technologies";
// Where they are turned on ("System Settings", "System Settings → Privacy & Security → Accessibility"):
// each desktop has its own settings program, and some have none.
inline constexpr std::string_view kAccessibilitySettings = "your desktop's accessibility settings";
// Where "Transform selection" is offered ("the menu bar"): the tray item's menu.
inline constexpr std::string_view kMenuBar = "the tray menu";
// The permissions card ("Permissions · grant only what you use", "Allowed", "Not enabled", "macOS settings"):
// no program is granted anything here; each row says whether the desktop service a feature needs is there.
inline constexpr std::string_view kPermissionsHeading = "Desktop services · set up only what you use";
inline constexpr std::string_view kPermissionAllowed = "Ready";
inline constexpr std::string_view kPermissionNotAllowed = "Not set up";
inline constexpr std::string_view kPermissionSettings = "your desktop's settings";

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
