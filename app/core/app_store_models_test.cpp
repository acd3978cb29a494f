#include "app/core/app_store_fixture.h"

namespace vellorquin {
namespace {

using AppStoreModels = AppStoreFixture;

// The pages observe the store only: the model services' changes reach its observers.
TEST_F(AppStoreModels, TheModelServicesChangesReachTheObservers) {
    AppStore& s = start();
    int notified = 0;
    s.observe([&] { ++notified; });

    doubles->diarizationModels->install();
    queue.runUntilIdle();
    EXPECT_EQ(notified, 1);
    doubles->diarizationModels->reportProgress(0.5);
    queue.runUntilIdle();
    EXPECT_EQ(notified, 2);
    s.diarizationModels().task().cancel();
    queue.runUntilIdle();
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(s.diarizationModels().status(), "Speaker model download cancelled.");

    s.modelDownloads().refresh();
    queue.runUntilIdle();
    EXPECT_GT(notified, 3);
}

} // namespace
} // namespace vellorquin
