#include "app/library/vocabulary_csv.h"
#include "app/ui/pages/vocabulary_entry_card.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class VocabularyViewTest : public PageTest {
protected:
    VocabularyView& page() { return show<VocabularyView>(SidebarPage::vocabulary); }

    VocabularyView& pageWith(std::vector<VocabularyEntry> vocabulary) {
        start();
        store().updateLibrary([&](LibraryState& l) { l.vocabulary = std::move(vocabulary); });
        saveNow();
        return page();
    }

    static Pairs pairs(const std::vector<VocabularyEntry>& entries) {
        Pairs result;
        for (const VocabularyEntry& entry : entries)
            result.emplace_back(entry.phrase, entry.replacement);
        return result;
    }
    static Pairs shown(const VocabularyView& view) {
        Pairs result;
        for (const VocabularyEntryCard* card : view.cards())
            result.emplace_back(card->phraseField()->text().toStdString(),
                                card->replacementField()->text().toStdString());
        return result;
    }
};

TEST_F(VocabularyViewTest, AddIsEnabledOnlyForAPhraseBeyondWhiteSpace) {
    VocabularyView& view = pageWith({});
    const struct {
        const char* phrase;
        bool enabled;
    } cases[] = {{"", false},       {"   ", false}, {"\n", false},
                 {" \t\n ", false}, {" a ", true},  {"Kubernetes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        view.phraseField()->setText(QString::fromUtf8(c.phrase));
        EXPECT_EQ(view.addButton()->isEnabled(), c.enabled);
    }
}

TEST_F(VocabularyViewTest, AddTrimsThePhraseKeepsTheReplacementClearsTheFieldsAndSaves) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    view.phraseField()->setText(QStringLiteral("  Corvenna \n"));
    view.replacementField()->setText(QStringLiteral(" Corvenna engine "));
    view.addButton()->click();
    settle();
    EXPECT_TRUE(view.phraseField()->text().isEmpty());
    EXPECT_TRUE(view.replacementField()->text().isEmpty());
    EXPECT_FALSE(view.addButton()->isEnabled());

    // The same phrase in another letter case is added again: only the CSV import merges.
    view.phraseField()->setText(QStringLiteral("Kubernetes"));
    view.addButton()->click();
    settle();
    const Pairs expected{{"kubernetes", ""}, {"Corvenna", " Corvenna engine "}, {"Kubernetes", ""}};
    EXPECT_EQ(pairs(store().library().vocabulary), expected);
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    EXPECT_EQ(shown(view), expected);
    EXPECT_NE(store().library().vocabulary[1].id, store().library().vocabulary[2].id);
}

// Enter in the phrase field adds the entry as Add does; on a blank phrase it adds nothing, as Add cannot.
TEST_F(VocabularyViewTest, EnterInThePhraseFieldAddsTheEntry) {
    VocabularyView& view = pageWith({});
    const auto pressEnter = [&](Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(view.phraseField(), &press);
        settle();
    };
    view.phraseField()->setText(QStringLiteral("   "));
    pressEnter(Qt::Key_Return);
    EXPECT_TRUE(store().library().vocabulary.empty());

    view.phraseField()->setText(QStringLiteral(" Corvenna "));
    view.replacementField()->setText(QStringLiteral("Corvenna engine"));
    pressEnter(Qt::Key_Return);
    view.phraseField()->setText(QStringLiteral("Lumaret"));
    pressEnter(Qt::Key_Enter);
    const Pairs expected{{"Corvenna", "Corvenna engine"}, {"Lumaret", ""}};
    EXPECT_EQ(pairs(store().library().vocabulary), expected);
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    EXPECT_TRUE(view.phraseField()->text().isEmpty());
    EXPECT_TRUE(view.replacementField()->text().isEmpty());
}

TEST_F(VocabularyViewTest, EntryCardsEditInPlaceAndAnySaveWritesEveryEdit) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", "Kubernetes"},
                                     {platform::Uuid::random(), "lumaret", "Lumaret"}});
    ASSERT_EQ(view.cards().size(), 2u);
    VocabularyEntryCard& first = *view.cards()[0];
    VocabularyEntryCard& second = *view.cards()[1];
    EXPECT_EQ(first.phraseField()->placeholderText(), QStringLiteral("Phrase"));
    EXPECT_EQ(first.replacementField()->placeholderText(), QStringLiteral("Replacement (optional)"));

    first.phraseField()->setText(QStringLiteral("   "));
    settle();
    EXPECT_FALSE(first.saveButton()->isEnabled());
    EXPECT_TRUE(first.removeButton()->isEnabled());
    EXPECT_EQ(store().library().vocabulary[0].phrase, "   ") << "already in the library, unsaved";
    EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, "kubernetes");

    second.replacementField()->setText(QStringLiteral("Lumaret app"));
    settle();
    second.saveButton()->click();
    settle();
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), (Pairs{{"   ", "Kubernetes"}, {"lumaret", "Lumaret app"}}));
}

TEST_F(VocabularyViewTest, RemoveSavesAtOnceAndAnEmptyListShowsOnlyTheHeader) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    view.cards()[0]->removeButton()->click();
    settle();
    EXPECT_TRUE(view.cards().empty());
    EXPECT_TRUE(savedLibrary()->vocabulary.empty());
}

TEST_F(VocabularyViewTest, ImportMergesIgnoringCaseThroughTheFileChooserAndShowsTheCounts) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", "Kubernetes"}});
    testing_support::writeFile(dir / "terms.csv",
                               "phrase,replacement\r\nKUBERNETES,K8s\r\nHelm,\r\nhelm,Helm chart\r\n");

    doubles->fileChooser->answerOpen(std::nullopt);
    view.importButton()->click();
    settle();
    EXPECT_EQ(pairs(store().library().vocabulary), (Pairs{{"kubernetes", "Kubernetes"}})) << "cancelled";

    doubles->fileChooser->answerOpen(dir / "terms.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    finishSaves();
    EXPECT_EQ(store().status(), "Imported 3 vocabulary entries · 1 new");
    const Pairs expected{{"kubernetes", "K8s"}, {"Helm", "Helm chart"}};
    EXPECT_EQ(shown(view), expected);
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    const platform::OpenFileRequest& request = doubles->fileChooser->openRequests().back();
    EXPECT_EQ(request.allowedTypes, (std::vector<platform::FileType>{platform::FileType::commaSeparatedText,
                                                                     platform::FileType::plainText}));

    testing_support::writeFile(dir / "broken.csv", "phrase,replacement\r\n\"unfinished,x\r\n");
    doubles->fileChooser->answerOpen(dir / "broken.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    settle();
    EXPECT_EQ(store().error(), "CSV contains an unfinished quoted field.");
    EXPECT_EQ(shown(view), expected);
}

TEST_F(VocabularyViewTest, ExportWritesTheVocabularyAsCsvWithItsProposedName) {
    const std::vector<VocabularyEntry> vocabulary{{platform::Uuid::random(), "kubernetes", "Kubernetes"},
                                                  {platform::Uuid::random(), "say \"hi\", now", ""}};
    VocabularyView& view = pageWith(vocabulary);
    doubles->fileChooser->answerSave(dir / "out.csv");
    view.exportButton()->click();
    settle();
    EXPECT_EQ(testing_support::readFile(dir / "out.csv"), VocabularyCSV::encode(vocabulary));
    EXPECT_EQ(doubles->fileChooser->saveRequests().back().proposedName, "Lumaret-vocabulary.csv");
    EXPECT_EQ(store().error(), std::nullopt);

    doubles->fileChooser->answerSave(dir / "missing-folder" / "out.csv");
    view.exportButton()->click();
    settle();
    ASSERT_TRUE(store().error().has_value()) << "a write failure is reported";
}

TEST_F(VocabularyViewTest, WhileBusyOnlyTheFileButtonsAreDisabled) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    EXPECT_TRUE(view.importButton()->isEnabled());
    store().toggleRecording(false, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_FALSE(view.importButton()->isEnabled());
    EXPECT_FALSE(view.exportButton()->isEnabled());
    view.phraseField()->setText(QStringLiteral("Helm"));
    EXPECT_TRUE(view.addButton()->isEnabled());
    EXPECT_TRUE(view.cards()[0]->saveButton()->isEnabled());
    EXPECT_TRUE(view.cards()[0]->removeButton()->isEnabled());

    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    settle();
    EXPECT_TRUE(view.importButton()->isEnabled());
    EXPECT_TRUE(view.exportButton()->isEnabled());
}

TEST_F(VocabularyViewTest, AFailedSaveKeepsTheNewEntryInMemoryAndReportsTheError) {
    VocabularyView& view = pageWith({});
    breakSaving();
    view.phraseField()->setText(QStringLiteral("Corvenna"));
    view.addButton()->click();
    settle();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));

    // An import whose save fails puts the vocabulary back as it was.
    testing_support::writeFile(dir / "terms.csv", "Helm,\r\n");
    doubles->fileChooser->answerOpen(dir / "terms.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    settle();
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));
    restoreSaving();
    EXPECT_TRUE(savedLibrary()->vocabulary.empty());
}

TEST_F(VocabularyViewTest, TheAddFieldsAreEmptyAgainWhenThePageIsShownAgain) {
    VocabularyView& view = pageWith({});
    view.phraseField()->setText(QStringLiteral("half typed"));
    store().setPage(SidebarPage::snippets);
    settle();
    EXPECT_TRUE(page().phraseField()->text().isEmpty());
    EXPECT_FALSE(page().addButton()->isEnabled());
}

} // namespace
} // namespace vellorquin::ui
