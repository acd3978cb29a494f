#include "app/automation/answered_requests.h"

#include <gtest/gtest.h>
#include <vector>

namespace vellorquin {
namespace {

TEST(AnsweredRequests, PastTheBoundTheOldestGoButNeverTheOneJustTakenUp) {
    AnsweredRequests answered;
    std::vector<platform::Uuid> ids;
    for (std::size_t i = 0; i < AnsweredRequests::kMaximumEntries; ++i) {
        ids.push_back(platform::Uuid::random());
        answered.claim(ids.back(), 1'000 + static_cast<double>(i));
    }
    const platform::Uuid newest = platform::Uuid::random();
    answered.claim(newest, 100'000);
    EXPECT_EQ(answered.size(), AnsweredRequests::kMaximumEntries);
    EXPECT_FALSE(answered.find(ids[0]));
    EXPECT_TRUE(answered.find(ids[1]));

    // A clock set back: the request taken up now is older than all the others, and still kept.
    const platform::Uuid afterClockChange = platform::Uuid::random();
    answered.answer(afterClockChange, 10, AutomationReply::success({}));
    EXPECT_EQ(answered.size(), AnsweredRequests::kMaximumEntries);
    ASSERT_TRUE(answered.find(afterClockChange));
    EXPECT_EQ(answered.find(afterClockChange)->reply, AutomationReply::success({}));
    EXPECT_FALSE(answered.find(ids[1]));
    EXPECT_TRUE(answered.find(newest));
}

} // namespace
} // namespace vellorquin
