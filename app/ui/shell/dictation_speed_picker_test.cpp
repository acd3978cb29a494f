#include "app/core/app_store.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using testing_support::writeFile;

class DictationSpeedPickerTest : public PageTest {
protected:
    // A local model the resident recogniser can load (with the worker double), and a library saved with it
    // before the application starts.
    void startWith(const std::function<void(AppSettings&)>& settings) {
        std::filesystem::create_directories(dir / "resources" / "bin");
        writeFile(dir / "resources" / "bin" / "vellorquin-live", "#!/bin/sh\n");
        std::filesystem::permissions(dir / "resources" / "bin" / "vellorquin-live",
                                     std::filesystem::perms::owner_all);
        writeFile(dir / "ggml-base.bin", "model");
        LibraryState saved;
        saved.settings.localModel = (dir / "ggml-base.bin").string();
        settings(saved.settings);
        std::filesystem::create_directories(library());
        writeFile(library() / "library.json", saved.encoded());
        start();
    }
    const std::string& recogniserState() { return store().localWhisper().state(); }
};

TEST_F(DictationSpeedPickerTest, ShowsTheEngineAndWarmUpControlsThatTheSettingsCallFor) {
    struct Case {
        const char* name;
        bool live;
        const char* engine;
        bool engineShown;
        int engineIndex; // -1: neither choice
        bool warmGroupShown;
        const char* explanation;
    } cases[] = {
        {"accurate with the local engine", false, "local", false, 0, true,
         "Stop sends the complete recording to your selected local or cloud speech model. Live shows "
         "provisional "
         "words while you speak."},
        {"live on the local engine", true, "local", true, 0, true,
         "Local Whisper keeps your selected GGML model resident and revises overlapping audio windows as you "
         "speak. "
         "Stop decodes the final tail; gaps or incomplete recognition recover from the saved audio locally. "
         "No "
         "on-device speech permission or cloud audio upload is used."},
        {"live on the platform recogniser", true, "apple", true, 1, false,
         "On-device speech is optional and needs its English model installed. Stop awaits its final words; "
         "incomplete recognition can recover with your selected local Whisper model."},
        {"an engine in other letter case", true, "Local", true, -1, false,
         "On-device speech is optional and needs its English model installed."},
        {"accurate with the platform recogniser", false, "apple", false, 1, false,
         "Stop sends the complete recording"},
    };
    start();
    DictationSpeedPicker picker(store());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().updateLibrary([&](LibraryState& library) {
            library.settings.fastOnDeviceDictation = c.live;
            library.settings.fastDictationEngine = c.engine;
        });
        settle();
        EXPECT_EQ(picker.liveButton()->isChecked(), c.live);
        EXPECT_EQ(picker.accurateButton()->isChecked(), !c.live);
        EXPECT_EQ(!picker.engineRow()->isHidden(), c.engineShown);
        EXPECT_EQ(picker.engine()->currentIndex(), c.engineIndex);
        EXPECT_EQ(!picker.warmGroup()->isHidden(), c.warmGroupShown);
        EXPECT_TRUE(picker.explanation()->text().startsWith(QString::fromUtf8(c.explanation)))
            << picker.explanation()->text().toStdString();
    }
    EXPECT_EQ(picker.engine()->itemText(0), QStringLiteral("Local Whisper · selected GGML model"));
    EXPECT_EQ(picker.engine()->itemText(1), QStringLiteral("On-device speech · optional"));
}

TEST_F(DictationSpeedPickerTest, EveryChoiceSavesTheWholeLibraryAtOnce) {
    start();
    DictationSpeedPicker picker(store());
    // An edit of another page, not saved yet: every save writes it too.
    store().updateLibrary([](LibraryState& library) {
        library.vocabulary.push_back({platform::Uuid::random(), "Corvenna", ""});
    });

    picker.liveButton()->click();
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_TRUE(savedLibrary()->settings.fastOnDeviceDictation);
    ASSERT_EQ(savedLibrary()->vocabulary.size(), 1u);
    EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, "Corvenna");

    settle();
    ASSERT_FALSE(picker.engineRow()->isHidden());
    picker.engine()->setCurrentIndex(1);
    Q_EMIT picker.engine()->activated(1);
    EXPECT_EQ(savedLibrary()->settings.fastDictationEngine, "apple");
    EXPECT_EQ(store().library().settings.fastDictationEngine, "apple");

    picker.accurateButton()->click();
    EXPECT_FALSE(savedLibrary()->settings.fastOnDeviceDictation);
    EXPECT_FALSE(store().error().has_value());
}

// A save refused as it is written keeps the choice in memory and shown; the recogniser follows the settings
// handed to the save, as it does for every save, once; the next save writes them.
TEST_F(DictationSpeedPickerTest, AFailedSaveKeepsTheChoiceInMemoryAndTheNextSaveWritesIt) {
    startWith([](AppSettings& settings) { settings.warmLocalWhisper = false; });
    DictationSpeedPicker picker(store());
    const std::size_t workersAtStart = doubles->workers.made().size();
    breakSaving();

    picker.warmToggle()->click();
    finishSaves();
    EXPECT_TRUE(store().library().settings.warmLocalWhisper) << "the new value stays in memory";
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_TRUE(picker.warmToggle()->isChecked());

    restoreSaving();
    EXPECT_FALSE(savedLibrary()->settings.warmLocalWhisper);
    picker.accurateButton()->click(); // the same value, saved again
    EXPECT_TRUE(savedLibrary()->settings.warmLocalWhisper);
    ASSERT_TRUE(settleUntil([&] { return recogniserState() == LocalWhisperLiveService::kReady; }))
        << recogniserState();
    EXPECT_EQ(doubles->workers.made().size(), workersAtStart + 1);
}

TEST_F(DictationSpeedPickerTest, WarmNowLoadsTheModelAndReleaseMemoryUnloadsItWithoutChangingTheSetting) {
    startWith([](AppSettings& settings) { settings.warmLocalWhisper = false; });
    DictationSpeedPicker picker(store());
    EXPECT_TRUE(picker.timing()->isHidden()) << "nothing was loaded yet";

    picker.warmNowButton()->click();
    ASSERT_TRUE(settleUntil([&] { return recogniserState() == LocalWhisperLiveService::kReady; }))
        << recogniserState();
    settle();
    EXPECT_EQ(picker.warmState()->text().toStdString(), LocalWhisperLiveService::kReady);
    EXPECT_FALSE(picker.timing()->isHidden());
    const auto load = store().localWhisper().loadSeconds();
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(picker.timing()->text(),
              QStringLiteral("Model load: %1 s · latest window: 0.00 s").arg(*load, 0, 'f', 2));
    EXPECT_FALSE(store().library().settings.warmLocalWhisper);

    picker.releaseButton()->click();
    settle();
    EXPECT_EQ(picker.warmState()->text().toStdString(), LocalWhisperLiveService::kReleased);
    EXPECT_FALSE(store().library().settings.warmLocalWhisper);
    EXPECT_FALSE(savedLibrary()->settings.warmLocalWhisper);
}

// Without a model to load, Warm now answers with the reason instead of nothing.
TEST_F(DictationSpeedPickerTest, WarmNowWithoutAModelSaysWhyItCannot) {
    startWith([](AppSettings& settings) {
        settings.warmLocalWhisper = false;
        settings.localModel.clear();
    });
    DictationSpeedPicker picker(store());
    const std::size_t workersAtStart = doubles->workers.made().size();
    picker.warmNowButton()->click();
    settle();
    EXPECT_EQ(picker.warmState()->text().toStdString(), LocalWhisperLiveService::kRuntimeMissing);
    EXPECT_EQ(doubles->workers.made().size(), workersAtStart);
}

TEST_F(DictationSpeedPickerTest, EveryControlIsDisabledWhileTheStoreIsBusy) {
    start();
    store().updateLibrary([](LibraryState& library) { library.settings.fastOnDeviceDictation = true; });
    DictationSpeedPicker picker(store());
    const std::vector<QWidget*> controls = {picker.accurateButton(), picker.liveButton(),
                                            picker.engine(),         picker.warmToggle(),
                                            picker.warmNowButton(),  picker.releaseButton()};
    store().setIsProcessing(true);
    settle();
    for (QWidget* control : controls)
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    store().setIsProcessing(false);
    settle();
    for (QWidget* control : controls)
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
}

} // namespace
} // namespace vellorquin::ui
