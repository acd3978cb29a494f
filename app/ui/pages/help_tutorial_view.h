#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellorquin::ui {

class PrivacySetupView;
class SetupPermissionsView;

// The Help & Tutorial page: a quick start with the current shortcuts (and, in a session without X11, the note
// that global shortcuts and pasting need one) and the button that reopens the first-run guide, the permission
// and privacy cards, and four cards of advice.
class HelpTutorialView final : public QWidget {
public:
    explicit HelpTutorialView(PageContext& context, QWidget* parent = nullptr);

    QPushButton* showGuideButton() const { return showGuide_; }
    QLabel* shortcutLine() const { return shortcuts_; }
    // The note of a session without X11; null in an X11 session.
    QLabel* x11Note() const { return x11Note_; }
    SetupPermissionsView* permissions() const { return permissions_; }
    PrivacySetupView* privacy() const { return privacy_; }

private:
    void refresh();

    AppStore& store_;
    QPushButton* showGuide_;
    QLabel* shortcuts_;
    QLabel* x11Note_ = nullptr;
    SetupPermissionsView* permissions_;
    PrivacySetupView* privacy_;
};

} // namespace vellorquin::ui
