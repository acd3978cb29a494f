#include "app/ui/pages/meetings_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/shell/folder_not_shown_row.h"
#include "app/ui/shell/page_test_fixture.h"
#include "platform/paths.h"

#include <QLabel>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class FolderButtons : public PageTest {};

// Every button that shows a folder in the file manager asks the desktop's opener for the folder; when no
// program takes it, a warning under the button says so and where the folder is, until a later click shows it.
TEST_F(FolderButtons, SayWhereTheFolderIsWhenNoProgramOpensIt) {
    start();
    struct Controls {
        QPushButton* button;
        FolderNotShownRow* row;
    };
    const struct {
        const char* page;
        std::function<Controls()> open;
        std::string folder;
        std::string folderName;
    } cases[] = {
        {"Configuration",
         [&] {
             PrivacyStorageCard& card = *show<ConfigurationView>(SidebarPage::configuration).privacyStorage();
             return Controls{card.showStorageButton(), card.storageProblemRow()};
         },
         platform::paths::libraryFolder().string(), "the storage folder"},
        {"Meetings",
         [&] {
             MeetingsView& view = show<MeetingsView>(SidebarPage::meetings);
             return Controls{view.showFolderButton(), view.folderNotShownRow()};
         },
         store().recordingStorage().defaultDirectory().string(), "the meeting recordings folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Controls controls = c.open();
        EXPECT_TRUE(controls.row->isHidden());

        opensURLs = false;
        browsedURLs.clear();
        controls.button->click();
        EXPECT_EQ(browsedURLs, std::vector<std::string>{c.folder});
        EXPECT_FALSE(controls.row->isHidden());
        EXPECT_EQ(controls.row->text()->text().toStdString(),
                  "No file manager could open " + c.folderName + ". It is at " + c.folder + ".");

        opensURLs = true;
        controls.button->click();
        EXPECT_EQ(browsedURLs.size(), 2u);
        EXPECT_TRUE(controls.row->isHidden());
    }
}

} // namespace
} // namespace vellorquin::ui
