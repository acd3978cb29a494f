#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Byte strings are std::string: the containers are the same, and files, documents and keys move between them.
namespace platform::crypto {

inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
inline constexpr std::size_t kAes256KeySize = 32;

// Cryptographically secure random bytes.
std::string randomBytes(std::size_t count);

std::string sha256(std::string_view data);    // 32 raw bytes
std::string sha256Hex(std::string_view data); // 64 lower-case hexadecimal digits
std::string sha1(std::string_view data);      // 20 raw bytes
std::string hex(std::string_view bytes);      // lower-case

// A digest of data that arrives in pieces (a large file read a block at a time, or as it downloads).
class Hasher {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Hasher(Algorithm algorithm);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void update(std::string_view data);
    // The raw bytes of the digest of everything given so far (32 for SHA-256, 20 for SHA-1); further updates
    // throw until the object is replaced.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Sha256Hasher : public Hasher {
public:
    Sha256Hasher() : Hasher(Algorithm::sha256) {}
};

// AES-256-GCM with a fresh random nonce. Result: nonce(12) || ciphertext || tag(16).
// Throws platform::Error when the key is not 32 bytes or the cipher fails.
std::string aesGcmSeal(std::string_view key, std::string_view plaintext, std::string_view associatedData);

// Opens nonce || ciphertext || tag. Nothing when the box is too short or fails authentication.
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view combined,
                                      std::string_view associatedData);

// The same seal in place, for a document that should not be copied: `box` holds room for the nonce (12
// bytes), the plaintext, then room for the tag (16 bytes). The nonce and tag are written there and the
// plaintext is replaced by its ciphertext. Throws platform::Error as aesGcmSeal does.
void aesGcmSealInPlace(std::string_view key, std::span<char> box, std::string_view associatedData);

// Opens nonce || ciphertext || tag in place: on success the ciphertext bytes hold the plaintext. False when
// the box is too short or fails authentication (the bytes are then unspecified).
bool aesGcmOpenInPlace(std::string_view key, std::span<char> box, std::string_view associatedData);

// Seals a plaintext that is given in pieces (a large document written a piece at a time) with a fresh random
// nonce: each piece given to seal() is replaced in place by its ciphertext, and finish() gives the tag; the
// box is nonce() || the ciphertext pieces in order || the tag. Throws platform::Error when the key is not 32
// bytes or the cipher fails.
class AesGcmSealer {
public:
    AesGcmSealer(std::string_view key, std::string_view associatedData);
    ~AesGcmSealer();
    AesGcmSealer(AesGcmSealer&&) noexcept;
    AesGcmSealer& operator=(AesGcmSealer&&) noexcept;

    const std::string& nonce() const;
    void seal(std::span<char> piece);
    // The 16 bytes of the tag. Further calls throw until the object is replaced.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Opens nonce || ciphertext || tag whose ciphertext arrives in pieces (a large file read a piece at a time):
// each piece given to open() is replaced in place by its plaintext, and finish() says whether the whole was
// authentic; no plaintext may be trusted before it has said so. Pieces may have any length. Throws
// platform::Error when the key is not 32 bytes, the nonce not 12, or the cipher fails.
class AesGcmOpener {
public:
    AesGcmOpener(std::string_view key, std::string_view nonce, std::string_view associatedData);
    ~AesGcmOpener();
    AesGcmOpener(AesGcmOpener&&) noexcept;
    AesGcmOpener& operator=(AesGcmOpener&&) noexcept;

    void open(std::span<char> piece);
    // True when the ciphertext given and the associated data match the tag (of 16 bytes). Further calls throw
    // until the object is replaced.
    bool finish(std::string_view tag);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Standard base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, correct padding, no white space. Nothing when the text does not decode.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace platform::crypto
