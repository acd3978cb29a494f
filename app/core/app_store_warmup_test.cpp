#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::writeFile;

class AppStoreWarmUp : public AppStoreFixture {
protected:
    AppStoreWarmUp() { installResidentRecogniser(); }

    std::string model() const { return (dir / "ggml-base.bin").string(); }

    // A store whose settings keep nothing warm yet.
    AppStore& startCold(bool desktop = true) {
        LibraryState saved;
        saved.settings.warmLocalWhisper = false;
        saved.settings.localModel = model();
        storeLibrary(saved);
        AppStore::Options o = options();
        o.startDesktop = desktop;
        AppStore& s = start(o);
        doubles->modelReadinessOverlay->updates.clear();
        return s;
    }

    void settle() { queue.runUntilIdle(); }
    const auto& workers() { return doubles->workers.made(); }
    std::string state() { return doubles->localWhisper->state(); }
};

TEST_F(AppStoreWarmUp, TheSettingsDecideBetweenWarmingAndReleasing) {
    using Service = LocalWhisperLiveService;
    const auto missingModel = [&](AppSettings& s) { s.localModel = (dir / "missing.bin").string(); };
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> settings;
        bool ignorePreference;
        std::string_view state; // kReady: one worker was made
    } cases[] = {
        {"preference off", [](AppSettings&) {}, false, Service::kReleased},
        {"Warm now overrides the preference", [](AppSettings&) {}, true, Service::kReady},
        {"preference on", [](AppSettings& s) { s.warmLocalWhisper = true; }, false, Service::kReady},
        {"another engine, even with Warm now", [](AppSettings& s) { s.fastDictationEngine = "apple"; }, true,
         Service::kReleased},
        // Warm now says why it cannot; the preference's own calls release quietly.
        {"Warm now, a relative model path", [](AppSettings& s) { s.localModel = "ggml-base.bin"; }, true,
         Service::kRuntimeMissing},
        {"Warm now, a missing model file", missingModel, true, Service::kRuntimeMissing},
        {"Warm now, no model chosen", [](AppSettings& s) { s.localModel.clear(); }, true,
         Service::kRuntimeMissing},
        {"preference on, a missing model file",
         [&](AppSettings& s) {
             s.warmLocalWhisper = true;
             missingModel(s);
         },
         false, Service::kReleased},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startCold();
        s.updateLibrary([&](LibraryState& library) { c.settings(library.settings); });
        s.refreshLocalWhisperWarmth(c.ignorePreference);
        settle();
        EXPECT_EQ(workers().size(), c.state == Service::kReady ? 1u : 0u);
        EXPECT_EQ(state(), c.state);
    }
}

TEST_F(AppStoreWarmUp, WarmsInTheSelectedModesLanguage) {
    AppStore& s = startCold();
    s.updateLibrary([](LibraryState& library) { library.settings.language = "fr"; });
    s.refreshLocalWhisperWarmth(true);
    settle();
    s.updateLibrary([](LibraryState& library) {
        library.modes[1].language = "de";
        library.selectedModeID = library.modes[1].id;
    });
    s.refreshLocalWhisperWarmth(true);
    settle();
    ASSERT_EQ(workers().size(), 2u);
    EXPECT_EQ(workers()[0].language, "fr") << "\"auto\" stands for the settings' language";
    EXPECT_EQ(workers()[0].model, model());
    EXPECT_EQ(workers()[1].language, "de");
    EXPECT_TRUE(workers()[0].worker->terminated);
}

TEST_F(AppStoreWarmUp, NothingChangesWhileBusyOrWithoutDesktopIntegration) {
    AppStore& s = startCold();
    s.setIsRecording(true);
    s.refreshLocalWhisperWarmth(true);
    settle();
    EXPECT_TRUE(workers().empty());
    EXPECT_EQ(state(), LocalWhisperLiveService::kReleased) << "the release at start-up, nothing since";
    s.setIsRecording(false);
    s.refreshLocalWhisperWarmth(true);
    settle();
    EXPECT_EQ(workers().size(), 1u) << "the next call applies the settings";

    AppStore& without = startCold(false);
    without.refreshLocalWhisperWarmth(true);
    settle();
    EXPECT_TRUE(workers().empty());
    EXPECT_EQ(state(), LocalWhisperLiveService::kNotLoaded);
    EXPECT_TRUE(doubles->modelReadinessOverlay->updates.empty());
}

TEST_F(AppStoreWarmUp, TheReadinessNoticeFollowsTheRecognisersState) {
    AppStore& s = startCold();
    int notified = 0;
    s.observe([&] { ++notified; });
    s.refreshLocalWhisperWarmth(true);
    settle();
    using Update = doubles::FakeModelReadinessOverlay::Update;
    const std::vector<Update> expected{
        {"Local live model released", false},
        {"Warming local Whisper…", false},
        {"Local Whisper ready · model resident in memory", true},
    };
    EXPECT_EQ(doubles->modelReadinessOverlay->updates, expected);
    EXPECT_GE(notified, 1) << "views re-read the recogniser's state";
    EXPECT_TRUE(s.localWarmTask().isValid());
    EXPECT_TRUE(s.localWarmTask().isDone()) << "the last warm-up's handle is kept";

    doubles->workers.failNextReady("The worker did not start.");
    s.updateLibrary([](LibraryState& library) { library.settings.language = "es"; });
    s.refreshLocalWhisperWarmth(true);
    settle();
    EXPECT_FALSE(doubles->modelReadinessOverlay->updates.back().ready);
    EXPECT_FALSE(s.error().has_value()) << "a failed warm-up shows only in the recogniser's state";

    AppStoreTestPeer::beginTermination(s);
    const auto shown = doubles->modelReadinessOverlay->updates.size();
    doubles->localWhisper->release();
    EXPECT_EQ(doubles->modelReadinessOverlay->updates.size(), shown) << "no notice during quit-time cleanup";
}

TEST_F(AppStoreWarmUp, ANewCallCancelsTheWarmUpInProgress) {
    AppStore& s = startCold();
    s.refreshLocalWhisperWarmth(true);
    const auto first = s.localWarmTask();
    s.updateLibrary([](LibraryState& library) { library.settings.warmLocalWhisper = false; });
    s.refreshLocalWhisperWarmth(false);
    EXPECT_TRUE(first.isCancelled());
    settle();
    EXPECT_EQ(state(), LocalWhisperLiveService::kReleased);
}

} // namespace
} // namespace vellorquin
