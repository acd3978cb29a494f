#include "app/library/provider_key.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/panel.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace vellorquin::ui {
namespace {

// The card over the running store, as the Models library page shows it.
class ProviderConnectionsViewTest : public PageTest {
protected:
    ProviderConnectionsView& card(std::vector<ProviderConnection> connections = {}) {
        start();
        store().updateLibrary([&](LibraryState& l) { l.connections = std::move(connections); });
        saveNow();
        view = std::make_unique<ProviderConnectionsView>(store());
        settle();
        return *view;
    }
    static ProviderConnection saved(const char* name, const char* kind, const char* endpoint) {
        ProviderConnection c;
        c.name = name;
        c.kind = kind;
        c.endpoint = endpoint;
        c.model = "model-1";
        return c;
    }
    std::string storedKey(const ProviderConnection& connection) {
        return store().keychain().load(connection.keychainAccount());
    }
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        field->insert(text); // as typed: textEdited fires
    }

    std::unique_ptr<ProviderConnectionsView> view;
};

TEST_F(ProviderConnectionsViewTest, NewConnectionAddsATemplateAtTheEndCollapsedAndSaves) {
    ProviderConnectionsView& connections = card({saved("Existing", "speech", "https://a.example.com/v1")});
    EXPECT_EQ(connections.newConnectionButton()->text(), QStringLiteral("New connection"));
    EXPECT_EQ(connections.speechAction()->text(), QStringLiteral("Speech API"));
    EXPECT_EQ(connections.languageAction()->text(), QStringLiteral("Language model"));

    connections.speechAction()->trigger();
    connections.languageAction()->trigger();
    settle();
    ASSERT_EQ(connections.editors().size(), 3u);
    ProviderConnectionEditor& speech = *connections.editors()[1];
    ProviderConnectionEditor& language = *connections.editors()[2];
    EXPECT_EQ(speech.group()->header()->text(), QStringLiteral("Speech connection · Speech"));
    EXPECT_EQ(language.group()->header()->text(), QStringLiteral("Language connection · Language"));
    EXPECT_FALSE(speech.group()->isOpen());
    EXPECT_FALSE(language.group()->isOpen());

    const LibraryState file = *savedLibrary();
    ASSERT_EQ(file.connections.size(), 3u);
    EXPECT_EQ(file.connections[1].kind, "speech");
    EXPECT_EQ(file.connections[1].endpoint, "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(file.connections[1].model, "whisper-1");
    EXPECT_EQ(file.connections[2].kind, "rewrite");
    EXPECT_EQ(file.connections[2].endpoint, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(file.connections[2].model, "");
    EXPECT_NE(file.connections[1].id, file.connections[2].id) << "each gets a fresh id";
}

TEST_F(ProviderConnectionsViewTest, ANewLanguageConnectionCannotBeSavedUntilItHasAModel) {
    ProviderConnectionsView& connections = card();
    connections.languageAction()->trigger();
    settle();
    ProviderConnectionEditor& editor = *connections.editors()[0];
    type(editor.keyField(), QStringLiteral("sk-local"));
    editor.saveButton()->click();
    settle();
    EXPECT_EQ(store().error(), std::string(ProviderConnection::kInvalidMessage));
    EXPECT_TRUE(editor.keyField()->text().isEmpty()) << "emptied after a failed save too";
    EXPECT_EQ(storedKey(store().library().connections[0]), "");

    type(editor.modelField(), QStringLiteral("qwen3:8b"));
    type(editor.keyField(), QStringLiteral("sk-local"));
    editor.saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().status(), "Provider connection saved");
    EXPECT_EQ(savedLibrary()->connections[0].model, "qwen3:8b");
    EXPECT_EQ(storedKey(store().library().connections[0]), "sk-local");
}

TEST_F(ProviderConnectionsViewTest, RenamingChangesTheTitleAtOnceAndEditsWaitForASave) {
    const ProviderConnection connection = saved("Old name", "rewrite", "https://llm.example.com/v1/chat");
    ProviderConnectionsView& connections = card({connection});
    ProviderConnectionEditor& editor = *connections.editors()[0];
    EXPECT_EQ(editor.group()->header()->text(), QStringLiteral("Old name · Language"));
    type(editor.nameField(), QStringLiteral("Team server"));
    settle();
    EXPECT_EQ(editor.group()->header()->text(), QStringLiteral("Team server · Language"));
    EXPECT_EQ(store().library().connections[0].name, "Team server");
    EXPECT_EQ(savedLibrary()->connections[0].name, "Old name");
    EXPECT_EQ(connections.editors()[0], &editor) << "the same editor, focus and cursor kept";
}

TEST_F(ProviderConnectionsViewTest, AKindOtherThanSpeechReadsAsLanguage) {
    ProviderConnectionsView& connections = card({saved("Odd", "Speech", "https://a.example.com/v1")});
    EXPECT_EQ(connections.editors()[0]->group()->header()->text(), QStringLiteral("Odd · Language"));
}

TEST_F(ProviderConnectionsViewTest, EditingTheEndpointEmptiesATypedKey) {
    const ProviderConnection connection = saved("Speech", "speech", "https://a.example.com/v1/audio");
    ProviderConnectionsView& connections = card({connection});
    ProviderConnectionEditor& editor = *connections.editors()[0];
    type(editor.keyField(), QStringLiteral("sk-for-a"));
    type(editor.endpointField(), QStringLiteral("https://b.example.com/v1/audio"));
    EXPECT_TRUE(editor.keyField()->text().isEmpty());
    editor.saveButton()->click();
    settle();
    EXPECT_EQ(storedKey(store().library().connections[0]), "") << "the key for a never reaches b";
}

TEST_F(ProviderConnectionsViewTest, AnEmptyKeyFieldKeepsTheStoredKeyAndClearRemovesIt) {
    const ProviderConnection connection = saved("Speech", "speech", "https://a.example.com/v1/audio");
    ProviderConnectionsView& connections = card({connection});
    ProviderConnectionEditor& editor = *connections.editors()[0];
    type(editor.keyField(), QStringLiteral("  sk-pasted\n"));
    editor.saveButton()->click();
    settle();
    EXPECT_EQ(storedKey(connection), "sk-pasted") << "white space around a pasted key is dropped";

    type(editor.modelField(), QStringLiteral("model-2"));
    editor.saveButton()->click();
    settle();
    EXPECT_EQ(storedKey(connection), "sk-pasted");
    EXPECT_EQ(savedLibrary()->connections[0].model, "model-2");

    type(editor.keyField(), QStringLiteral("sk-two words"));
    editor.saveButton()->click();
    settle();
    EXPECT_EQ(store().error(), std::string(kProviderKeyRefused));
    EXPECT_EQ(storedKey(connection), "sk-pasted") << "nothing stored";

    editor.clearKeyButton()->click();
    settle();
    EXPECT_EQ(store().status(), "Connection key removed");
    EXPECT_EQ(storedKey(connection), "");
}

TEST_F(ProviderConnectionsViewTest, RemoveTakesTheEntryAndItsKeyAtOnceAndAFailedSaveRestoresIt) {
    const ProviderConnection first = saved("First", "speech", "https://a.example.com/v1/audio");
    const ProviderConnection second = saved("Second", "rewrite", "https://b.example.com/v1/chat");
    ProviderConnectionsView& connections = card({first, second});
    store().saveConnection(first, "sk-first");
    store().saveConnection(second, "sk-second");
    connections.editors()[0]->removeButton()->click();
    settle();
    ASSERT_EQ(connections.editors().size(), 1u);
    EXPECT_EQ(savedLibrary()->connections, std::vector<ProviderConnection>{second});
    EXPECT_EQ(storedKey(first), "");

    breakSaving();
    connections.editors()[0]->removeButton()->click();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(store().library().connections, std::vector<ProviderConnection>{second});
    EXPECT_EQ(connections.editors().size(), 1u);
    EXPECT_EQ(storedKey(second), "sk-second");
}

TEST_F(ProviderConnectionsViewTest, AFailedSaveOfANewConnectionKeepsItInTheEditedLibrary) {
    ProviderConnectionsView& connections = card();
    breakSaving();
    connections.speechAction()->trigger();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(connections.editors().size(), 1u);
    restoreSaving();
    EXPECT_TRUE(savedLibrary()->connections.empty());
}

TEST_F(ProviderConnectionsViewTest, WhileBusyTheCardIsDisabled) {
    ProviderConnectionsView& connections =
        card({saved("Speech", "speech", "https://a.example.com/v1/audio")});
    store().setIsProcessing(true);
    settle();
    EXPECT_FALSE(connections.card()->isEnabled());
    EXPECT_FALSE(connections.editors()[0]->removeButton()->isEnabled());
    store().setIsProcessing(false);
    settle();
    EXPECT_TRUE(connections.card()->isEnabled());
}

TEST_F(ProviderConnectionsViewTest, TabReachesEveryControlOfAnOpenEditorInReadingOrder) {
    ProviderConnectionsView& connections =
        card({saved("Speech", "speech", "https://a.example.com/v1/audio")});
    connections.show();
    ProviderConnectionEditor& editor = *connections.editors()[0];
    editor.group()->setOpen(true);
    settle();
    const std::vector<QWidget*> expected{connections.newConnectionButton(),
                                         editor.group()->header(),
                                         editor.nameField(),
                                         editor.endpointField(),
                                         editor.modelField(),
                                         editor.keyField(),
                                         editor.saveButton(),
                                         editor.clearKeyButton(),
                                         editor.removeButton()};
    EXPECT_EQ(tabWalk(connections), expected);
    for (QWidget* control : expected)
        EXPECT_FALSE(accessibleName(control).isEmpty()) << control->metaObject()->className();
}

} // namespace
} // namespace vellorquin::ui
