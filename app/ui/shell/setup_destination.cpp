#include "app/ui/shell/setup_destination.h"

#include <QProcess>
#include <QStandardPaths>

namespace vellorquin::ui {

std::vector<SettingsProgram> settingsProgramsFor(const QString& pane) {
    const auto program = [](const char* name, QStringList arguments = {}) {
        return SettingsProgram{QString::fromLatin1(name), std::move(arguments)};
    };
    if (pane == QLatin1String("Microphone") || pane == QLatin1String("ScreenCapture"))
        return {program("pavucontrol"), program("gnome-control-center", {QStringLiteral("sound")}),
                program("systemsettings", {QStringLiteral("kcm_pulseaudio")})};
    if (pane == QLatin1String("Accessibility"))
        return {program("gnome-control-center", {QStringLiteral("universal-access")}),
                program("systemsettings", {QStringLiteral("kcm_access")})};
    return {};
}

bool SystemSetupDestination::canOpen(const QString& pane) const {
    for (const SettingsProgram& candidate : settingsProgramsFor(pane))
        if (!QStandardPaths::findExecutable(candidate.program).isEmpty())
            return true;
    return false;
}

void SystemSetupDestination::open(const QString& pane) {
    for (const SettingsProgram& candidate : settingsProgramsFor(pane)) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (path.isEmpty())
            continue;
        QProcess::startDetached(path, candidate.arguments);
        return;
    }
}

} // namespace vellorquin::ui
