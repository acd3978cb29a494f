#include "platform/crypto.h"
#include "platform/error.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

TEST(Crypto, Sha1InPiecesEqualsTheDigestOfTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (const std::size_t piece : {text.size(), std::size_t{7}, std::size_t{1}}) {
        Hasher hasher(Hasher::Algorithm::sha1);
        for (std::size_t at = 0; at < text.size(); at += piece)
            hasher.update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(hex(hasher.finish()), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12") << piece;
    }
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

std::string fromHex(std::string_view digits) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(digits.substr(at, 2)), nullptr, 16)));
    return bytes;
}

// Opens the box's ciphertext in pieces of the given lengths (the last one repeated to the end).
std::optional<std::string> openInPieces(std::string_view key, std::string box,
                                        std::string_view associatedData, std::vector<std::size_t> pieces) {
    AesGcmOpener opener(key, std::string_view(box).substr(0, kAesGcmNonceSize), associatedData);
    const std::size_t end = box.size() - kAesGcmTagSize;
    std::size_t at = kAesGcmNonceSize;
    for (std::size_t piece = 0; at < end; ++piece) {
        const std::size_t length = std::min(pieces[std::min(piece, pieces.size() - 1)], end - at);
        opener.open(std::span(box).subspan(at, length));
        at += length;
    }
    if (!opener.finish(std::string_view(box).substr(end)))
        return std::nullopt;
    return box.substr(kAesGcmNonceSize, end - kAesGcmNonceSize);
}

TEST(Crypto, OpeningInPiecesGivesThePublishedPlaintextOfAKnownBox) {
    // AES-256-GCM with a 96-bit nonce and associated data, from the published test vectors of the mode.
    const std::string key = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const std::string box = fromHex("cafebabefacedbaddecaf888"
                                    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48"
                                    "590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                                    "76fc6ece0f4e1768cddf8853bb2d551b");
    const std::string associatedData = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string plaintext = fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{60}, {1}, {16}, {15, 17}, {7, 0, 33, 1}}) {
        EXPECT_EQ(openInPieces(key, box, associatedData, pieces), plaintext) << pieces.front();
    }
    EXPECT_EQ(aesGcmOpen(key, box, associatedData), plaintext);
}

TEST(Crypto, OpeningInPiecesEqualsOpeningTheWholeAndRefusesWhatOpeningRefuses) {
    const std::string key = randomBytes(32);
    std::string document = randomBytes(100'000);
    const std::string box = aesGcmSeal(key, document, "header");
    for (const std::vector<std::size_t>& pieces : std::vector<std::vector<std::size_t>>{
             {100'000}, {1 << 20}, {4096}, {4095, 1}, {1, 16, 31}, {99'999, 1}}) {
        EXPECT_EQ(openInPieces(key, box, "header", pieces), document) << pieces.front();
    }
    for (const std::size_t altered : {std::size_t{0}, std::size_t{12}, std::size_t{50'000}, box.size() - 1}) {
        std::string changed = box;
        changed[altered] = static_cast<char>(changed[altered] ^ 0x80);
        EXPECT_FALSE(openInPieces(key, changed, "header", {4096})) << altered;
    }
    EXPECT_FALSE(openInPieces(randomBytes(32), box, "header", {4096}));
    EXPECT_FALSE(openInPieces(key, box, "headers", {4096}));

    AesGcmOpener opener(key, box.substr(0, 12), "header");
    EXPECT_FALSE(opener.finish("short tag"));
    EXPECT_THROW(opener.finish(box.substr(box.size() - 16)), Error) << "a finished opener takes nothing more";
    std::string late = "late";
    EXPECT_THROW(opener.open(late), Error);
    EXPECT_THROW(AesGcmOpener(randomBytes(16), box.substr(0, 12), ""), Error);
    EXPECT_THROW(AesGcmOpener(key, box.substr(0, 11), ""), Error);
}

TEST(Crypto, SealingInPiecesMakesTheBoxThatOpensToTheWhole) {
    const std::string key = randomBytes(32);
    const std::string document = randomBytes(100'000);
    for (const std::size_t piece :
         {std::size_t{100'000}, std::size_t{4096}, std::size_t{17}, std::size_t{1}}) {
        AesGcmSealer sealer(key, "header");
        std::string ciphertext = document;
        for (std::size_t at = 0; at < ciphertext.size(); at += piece)
            sealer.seal(std::span(ciphertext).subspan(at, std::min(piece, ciphertext.size() - at)));
        const std::string box = sealer.nonce() + ciphertext + sealer.finish();
        EXPECT_EQ(aesGcmOpen(key, box, "header"), document) << piece;
        EXPECT_FALSE(aesGcmOpen(key, box, "other header")) << piece;
        EXPECT_THROW(sealer.finish(), Error) << "a finished sealer takes nothing more";
    }
    EXPECT_NE(AesGcmSealer(key, "").nonce(), AesGcmSealer(key, "").nonce())
        << "every sealer draws a fresh nonce";
    EXPECT_EQ(AesGcmSealer(key, "").nonce().size(), kAesGcmNonceSize);
    EXPECT_THROW(AesGcmSealer(randomBytes(31), ""), Error);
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
