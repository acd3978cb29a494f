#pragma once

#include "app/ui/shell/setup_destination.h"

#include <QString>
#include <QStringList>

namespace vellorquin::ui {

// For tests: records the panes asked for; every pane can be opened unless `openable` or `unopenable` says
// otherwise.
class RecordingSetupDestination final : public SetupDestination {
public:
    void open(const QString& pane) override { opened.append(pane); }
    bool canOpen(const QString& pane) const override { return openable && !unopenable.contains(pane); }
    QStringList opened;
    bool openable = true;
    QStringList unopenable; // panes no settings program covers
};

} // namespace vellorquin::ui
