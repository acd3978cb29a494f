#include "platform/crypto.h"
#include "platform/error.h"

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

TEST(Crypto, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Crypto, Sha256InPiecesEqualsTheDigestOfTheWhole) {
    // The standard long test vector: one million "a".
    const std::string million(1'000'000, 'a');
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    for (const std::size_t piece :
         {std::size_t{1'000'000}, std::size_t{1 << 20}, std::size_t{4096}, std::size_t{63}, std::size_t{1}}) {
        Sha256Hasher hasher;
        for (std::size_t at = 0; at < million.size(); at += piece)
            hasher.update(std::string_view(million).substr(at, piece));
        EXPECT_EQ(hex(hasher.finish()), expected) << piece;
    }
    Sha256Hasher empty;
    empty.update("");
    EXPECT_EQ(hex(empty.finish()), sha256Hex(""));
    EXPECT_THROW(empty.update("late"), Error);
}

TEST(Crypto, SealedBoxHasNonceCiphertextAndTag) {
    const std::string key = randomBytes(32);
    const std::string box = aesGcmSeal(key, "hello", "header");
    ASSERT_EQ(box.size(), 12u + 5u + 16u);
    EXPECT_EQ(aesGcmOpen(key, box, "header"), "hello");
    EXPECT_NE(aesGcmSeal(key, "hello", "header"), box) << "every seal draws a fresh nonce";
}

TEST(Crypto, OpeningFailsForAnyAlteredByteWrongKeyOrWrongAssociatedData) {
    const std::string key = randomBytes(32);
    const std::string box = aesGcmSeal(key, "secret document", "aad");
    for (std::size_t i = 0; i < box.size(); ++i) {
        std::string altered = box;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_FALSE(aesGcmOpen(key, altered, "aad")) << "byte " << i;
    }
    EXPECT_FALSE(aesGcmOpen(randomBytes(32), box, "aad"));
    EXPECT_FALSE(aesGcmOpen(key, box, "aae"));
    EXPECT_FALSE(aesGcmOpen(key, box.substr(0, 27), "aad"));
}

TEST(Crypto, EmptyPlaintextSealsToNonceAndTagOnly) {
    const std::string key = randomBytes(32);
    const std::string box = aesGcmSeal(key, "", "h");
    EXPECT_EQ(box.size(), 28u);
    EXPECT_EQ(aesGcmOpen(key, box, "h"), "");
}

TEST(Crypto, SealRefusesKeysOfOtherSizes) {
    EXPECT_THROW(aesGcmSeal(randomBytes(16), "x", ""), Error);
}

TEST(Crypto, Base64RoundTripsAndDecodesStrictly) {
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string data = randomBytes(n);
        EXPECT_EQ(base64Decode(base64Encode(data)), data);
    }
    EXPECT_EQ(base64Encode(std::string(32, '\0')).size(), 44u);
    struct Case {
        const char* text;
        bool decodes;
    } cases[] = {{"", true},      {"Zm9v", true},    {"Zm8=", true},   {"Zg==", true},
                 {"Zg=", false},  {"Zm9v\n", false}, {"Zm 9v", false}, {"Zm9-", false},
                 {"Zg=a", false}, {"Zh==", false},   {"=Zg=", false},  {"Zm9vZg==Zm9v", false}};
    for (const auto& c : cases)
        EXPECT_EQ(base64Decode(c.text).has_value(), c.decodes) << c.text;
}

} // namespace
} // namespace platform::crypto
