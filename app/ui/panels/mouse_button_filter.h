#pragma once

#include <QObject>
#include <functional>
#include <optional>

namespace vellorquin::ui {

// Swallows the recording mouse button in this application's own windows (the desktop bridge sees it through
// the global input and acts on it), and passes every other button on. `button` names the stored button
// number being watched (2 middle, 3 back, 4 forward), or none.
class MouseButtonFilter final : public QObject {
public:
    explicit MouseButtonFilter(std::function<std::optional<int>()> button, QObject* parent = nullptr);

    // Qt's button for a stored number; NoButton for numbers that are not watched.
    static Qt::MouseButton qtButton(int stored);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<std::optional<int>()> button_;
};

} // namespace vellorquin::ui
