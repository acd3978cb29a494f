#include "platform/qt/qt_application_chooser.h"
#include "testing/private_desktop.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ApplicationListDialog, ListsTheMenusApplicationsByNameAndGivesTheChosenId) {
    testing_support::TempDir dir;
    testing_support::PrivateDesktop desktop(dir.path());
    desktop.addApplication("org.gnome.TextEditor", {"true"}, {"Name=Text Editor"});
    desktop.addApplication("firefox-esr", {"true"}, {"Name=Firefox ESR"});
    desktop.addApplication("org.example.Helper", {"true"}, {"NoDisplay=true"});
    desktop.addApplication("org.example.Gone", {"true"}, {"Hidden=true"});

    ApplicationListDialog dialog;
    std::vector<std::string> shown;
    for (int row = 0; row < dialog.list()->count(); ++row)
        shown.push_back(dialog.list()->item(row)->text().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Firefox ESR", "Text Editor"}));
    EXPECT_EQ(dialog.selectedId(), "firefox-esr") << "the first row is selected";

    dialog.filter()->setText(QStringLiteral("gnome"));
    EXPECT_TRUE(dialog.list()->item(0)->isHidden());
    EXPECT_EQ(dialog.selectedId(), "org.gnome.TextEditor") << "matched by id too";
    dialog.filter()->setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(dialog.selectedId(), std::nullopt);
    EXPECT_FALSE(dialog.chooseButton()->isEnabled());
}

} // namespace
} // namespace platform
