#pragma once

#include "app/ui/shell/panel.h"

class QLabel;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// The card of the words recognised so far during a capture: the live text of fast dictation, or the captions
// and rolling previews of an ordinary dictation or meeting. It only reads the store; the page that places it
// decides when it is shown.
class ProvisionalCaptionsView final : public Panel {
public:
    explicit ProvisionalCaptionsView(AppStore& store, QWidget* parent = nullptr);

    void refresh();

    QLabel* title() const { return title_; }
    QLabel* caption() const { return caption_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* warning() const { return warning_; }

private:
    AppStore& store_;
    QLabel* title_;
    QLabel* caption_;
    QLabel* explanation_;
    QLabel* warning_;
};

} // namespace vellorquin::ui
