#pragma once

#include "app/ui/shell/setup_destination.h"

#include <QString>
#include <QStringList>

namespace vellorquin::ui {

// For tests: records the panes asked for.
class RecordingSetupDestination final : public SetupDestination {
public:
    void open(const QString& pane) override { opened.append(pane); }
    QStringList opened;
};

} // namespace vellorquin::ui
