#include "engine/synthesis/frontend/canonical_text_map.h"

#include <gtest/gtest.h>
#include <string>

namespace corvenna {
namespace {

const std::string composedE = "caf\xC3\xA9";
const std::string decomposedE = "cafe\xCC\x81";

TEST(CanonicalTextMap, FindsEquivalentSpellings) {
    CanonicalTextMap<int> map{{composedE, 1}, {"K", 2}};
    ASSERT_NE(map.find(decomposedE), nullptr);
    EXPECT_EQ(*map.find(decomposedE), 1);
    EXPECT_EQ(*map.find(composedE), 1);
    ASSERT_NE(map.find("\xE2\x84\xAA"), nullptr); // the Kelvin sign is canonically "K"
    EXPECT_EQ(*map.find("\xE2\x84\xAA"), 2);
    EXPECT_EQ(map.find("cafe"), nullptr);
    EXPECT_EQ(map.find("k"), nullptr); // case still counts
}

TEST(CanonicalTextMap, KeepsTheFirstOfEquivalentKeys) {
    CanonicalTextMap<int> map;
    EXPECT_TRUE(map.insert(decomposedE, 1));
    EXPECT_FALSE(map.insert(composedE, 2));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find(composedE), 1);
    EXPECT_EQ(map.begin()->first, composedE) << "keys are kept composed";
    map.insertOrAssign(composedE, 3);
    EXPECT_EQ(*map.find(decomposedE), 3);
    map.insertOrAssign("new", 4);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(*map.find("new"), 4);
}

TEST(CanonicalTextMap, ProbesLongerThanAnyEquivalentSpellingFindNothing) {
    CanonicalTextMap<int> map{{"K", 1}};
    EXPECT_TRUE(map.mayHoldKeyOfLength(3));
    EXPECT_TRUE(map.mayHoldKeyOfLength(4));
    EXPECT_FALSE(map.mayHoldKeyOfLength(5));
    EXPECT_FALSE(CanonicalTextMap<int>().mayHoldKeyOfLength(0));
    EXPECT_EQ(longestEquivalentSpelling("K"), 4u);
    EXPECT_EQ(longestEquivalentSpelling(composedE), 4u * 5);
}

TEST(CanonicalTextMap, SetsHoldTexts) {
    CanonicalTextSet set;
    set.insert("hache");
    set.insert(decomposedE);
    EXPECT_TRUE(set.contains(composedE));
    EXPECT_TRUE(set.contains("hache"));
    EXPECT_FALSE(set.contains("Hache"));
    EXPECT_TRUE(set == CanonicalTextSet({"hache", composedE}));
}

TEST(CanonicalTextMap, ComposedProbesSkipTheirNormalisation) {
    CanonicalTextMap<int> map{{decomposedE, 1}, {"plain", 2}};
    EXPECT_EQ(*map.findComposed(composedE), 1);
    EXPECT_EQ(*map.findComposed("plain"), 2);
    EXPECT_EQ(map.findComposed("plai"), nullptr);
    EXPECT_EQ(map.findComposed(decomposedE), nullptr) << "a probe that is not composed finds nothing";
}

TEST(CanonicalKey, ComposesOnlyWhatIsNotComposed) {
    std::string storage;
    const std::string ascii = "plain";
    EXPECT_EQ(canonicalKey(ascii, storage).data(), ascii.data()) << "no copy for ASCII";
    EXPECT_EQ(canonicalKey(composedE, storage).data(), composedE.data()) << "no copy when already composed";
    EXPECT_EQ(canonicalKey(decomposedE, storage), composedE);
}

} // namespace
} // namespace corvenna
