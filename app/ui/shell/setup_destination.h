#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Opens the desktop's settings for one of the privacy panes the interface names ("Microphone",
// "Accessibility", "SpeechRecognition", "ScreenCapture"). Linux has no such panes: each name opens the first
// installed settings program that covers it (the sound settings for the microphone and for other programs'
// sound, the accessibility settings), and nothing when none is installed or the name is unknown. Whether the
// program starts is not checked.
namespace vellorquin::ui {

struct SettingsProgram {
    QString program;
    QStringList arguments;
};

// The candidates for a pane, in order of preference.
std::vector<SettingsProgram> settingsProgramsFor(const QString& pane);

class SetupDestination {
public:
    virtual ~SetupDestination() = default;
    virtual void open(const QString& pane) = 0;
    // Whether open(pane) would start something, so that a button that opens nothing is not offered.
    virtual bool canOpen(const QString& pane) const = 0;
};

// Starts the first candidate found on PATH, detached.
class SystemSetupDestination final : public SetupDestination {
public:
    void open(const QString& pane) override;
    bool canOpen(const QString& pane) const override;
};

} // namespace vellorquin::ui
