#include "app/ui/shell/path_field.h"
#include "testing/platform/scripted_file_chooser.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin::ui {
namespace {

// A path held by the caller, with every write the field made to it.
struct BoundPath {
    std::string value;
    std::vector<std::string> writes;
};

class PathFieldTest : public ::testing::Test {
protected:
    PathField& make(std::string initial) {
        bound = {std::move(initial), {}};
        field = std::make_unique<PathField>(
            QStringLiteral("GGML model file"), [this] { return bound.value; },
            [this](const std::string& path) {
                bound.value = path;
                bound.writes.push_back(path);
            },
            chooser);
        return *field;
    }

    BoundPath bound;
    platform::ScriptedFileChooser chooser;
    std::unique_ptr<PathField> field;
};

TEST_F(PathFieldTest, ShowsTheBoundPathWithTheTitleAsPlaceholderAndName) {
    PathField& path = make("/models/ggml-base.bin");
    EXPECT_EQ(path.field()->text(), QStringLiteral("/models/ggml-base.bin"));
    EXPECT_EQ(path.field()->placeholderText(), QStringLiteral("GGML model file"));
    EXPECT_EQ(path.field()->accessibleName(), QStringLiteral("GGML model file"));
    EXPECT_EQ(path.chooseButton()->text(), QStringLiteral("Choose…"));
    EXPECT_TRUE(bound.writes.empty()) << "showing writes nothing";
}

TEST_F(PathFieldTest, CancellingThePanelLeavesTheTextExactlyAsItWas) {
    PathField& path = make("~/models/my model.bin");
    path.field()->setCursorPosition(4);
    path.chooseButton()->click(); // nothing queued: the user cancels
    EXPECT_EQ(bound.value, "~/models/my model.bin");
    EXPECT_TRUE(bound.writes.empty());
    EXPECT_EQ(path.field()->text(), QStringLiteral("~/models/my model.bin"));
    EXPECT_EQ(path.field()->cursorPosition(), 4);
}

TEST_F(PathFieldTest, AChosenFileIsStoredAsItsPlainPath) {
    const struct {
        const char* chosen;
    } cases[] = {
        {"/home/ana/Models/whisper base.bin"},
        {"/home/ana/Modèles/ggml-große Straße.bin"},
        {"/home/ana/models/100%25 done.bin"}, // a name that merely looks escaped stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        PathField& path = make("");
        chooser.answerOpen(std::filesystem::path(c.chosen));
        path.chooseButton()->click();
        EXPECT_EQ(bound.writes, std::vector<std::string>{c.chosen});
        EXPECT_EQ(path.field()->text(), QString::fromUtf8(c.chosen));
    }
}

TEST_F(PathFieldTest, ThePanelOffersOneFileAndNoFolders) {
    PathField& path = make("");
    path.chooseButton()->click();
    ASSERT_EQ(chooser.openRequests().size(), 1u);
    EXPECT_FALSE(chooser.openRequests()[0].canChooseDirectories);
    EXPECT_TRUE(chooser.openRequests()[0].canChooseFiles);
}

TEST_F(PathFieldTest, ChoosingTheSamePathStillWritesItOnce) {
    PathField& path = make("/models/ggml-base.bin");
    chooser.answerOpen(std::filesystem::path("/models/ggml-base.bin"));
    path.chooseButton()->click();
    EXPECT_EQ(bound.writes, std::vector<std::string>{"/models/ggml-base.bin"});
}

TEST_F(PathFieldTest, TypingEditsThePathCharacterByCharacterAndClearingStoresEmpty) {
    PathField& path = make("/a");
    path.field()->end(false);
    path.field()->insert(QStringLiteral("b"));
    EXPECT_EQ(bound.value, "/ab");
    path.field()->clear();
    EXPECT_EQ(bound.value, "");
    EXPECT_EQ(bound.writes, (std::vector<std::string>{"/ab", ""}));
}

TEST_F(PathFieldTest, TextThatIsNoUsablePathIsStoredAsTyped) {
    PathField& path = make("");
    for (const char* typed : {"relative/model.bin", "   ", "/no/such/file", "/etc"}) {
        path.field()->setText(QString::fromUtf8(typed));
        EXPECT_EQ(bound.value, typed);
    }
}

TEST_F(PathFieldTest, RefreshShowsAValueChangedElsewhere) {
    PathField& path = make("/old.bin");
    bound.value = "/new.bin";
    path.refresh();
    EXPECT_EQ(path.field()->text(), QStringLiteral("/new.bin"));
    EXPECT_TRUE(bound.writes.empty()) << "showing a stored value is no edit";
}

} // namespace
} // namespace vellorquin::ui
