#include "platform/crypto.h"

#include "platform/error.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw Error("Could not create a cipher context.");
    return ctx;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

std::string digest(const EVP_MD* md, std::string_view data) {
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), bytes(out), &length, md, nullptr) != 1) {
        throw Error("Could not compute a digest.");
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Encrypts or decrypts a piece over itself (OpenSSL allows it), an int's worth at a time: GCM is a stream
// mode, so the pieces join seamlessly.
using CipherUpdate = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
void updateInPlace(EVP_CIPHER_CTX* context, bool finished, std::span<char> piece, CipherUpdate update,
                   const char* failure) {
    auto* data = reinterpret_cast<unsigned char*>(piece.data());
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
    for (std::size_t at = 0; at < piece.size(); at += kMostAtOnce) {
        const int length = static_cast<int>(std::min(kMostAtOnce, piece.size() - at));
        int written = 0;
        if (finished || update(context, data + at, &written, data + at, length) != 1 || written != length)
            throw Error(failure);
    }
}

} // namespace

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(bytes(out), static_cast<int>(count)) != 1) {
        throw Error("The system random number generator failed.");
    }
    return out;
}

std::string sha256(std::string_view data) {
    return digest(EVP_sha256(), data);
}
std::string sha1(std::string_view data) {
    return digest(EVP_sha1(), data);
}
std::string sha256Hex(std::string_view data) {
    return hex(sha256(data));
}

struct Hasher::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    const EVP_MD* md = nullptr;
    bool finished = false;
};

Hasher::Hasher(Algorithm algorithm) : state_(std::make_unique<State>()) {
    state_->md = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), state_->md, nullptr) != 1) {
        throw Error("Could not compute a digest.");
    }
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view data) {
    if (state_->finished || EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1) {
        throw Error("Could not compute a digest.");
    }
}

std::string Hasher::finish() {
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(state_->md)), '\0');
    unsigned int length = 0;
    if (state_->finished || EVP_DigestFinal_ex(state_->context.get(), bytes(out), &length) != 1) {
        throw Error("Could not compute a digest.");
    }
    state_->finished = true;
    return out;
}

std::string hex(std::string_view data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

struct AesGcmSealer::State {
    CipherContext context = newContext();
    std::string nonce = randomBytes(kAesGcmNonceSize);
    bool finished = false;
};

AesGcmSealer::AesGcmSealer(std::string_view key, std::string_view associatedData)
    : state_(std::make_unique<State>()) {
    if (key.size() != kAes256KeySize)
        throw Error("An AES-256 key must be 32 bytes.");
    int written = 0;
    if (EVP_EncryptInit_ex(state_->context.get(), EVP_aes_256_gcm(), nullptr, bytes(key),
                           bytes(state_->nonce)) != 1 ||
        EVP_EncryptUpdate(state_->context.get(), nullptr, &written, bytes(associatedData),
                          static_cast<int>(associatedData.size())) != 1) {
        throw Error("AES-GCM encryption failed.");
    }
}

AesGcmSealer::~AesGcmSealer() = default;
AesGcmSealer::AesGcmSealer(AesGcmSealer&&) noexcept = default;
AesGcmSealer& AesGcmSealer::operator=(AesGcmSealer&&) noexcept = default;

const std::string& AesGcmSealer::nonce() const {
    return state_->nonce;
}

void AesGcmSealer::seal(std::span<char> piece) {
    updateInPlace(state_->context.get(), state_->finished, piece, EVP_EncryptUpdate,
                  "AES-GCM encryption failed.");
}

std::string AesGcmSealer::finish() {
    std::string tag(kAesGcmTagSize, '\0');
    unsigned char rest[16];
    int written = 0;
    if (state_->finished || EVP_EncryptFinal_ex(state_->context.get(), rest, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(state_->context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, tag.data()) != 1) {
        throw Error("AES-GCM encryption failed.");
    }
    state_->finished = true;
    return tag;
}

void aesGcmSealInPlace(std::string_view key, std::span<char> box, std::string_view associatedData) {
    if (key.size() != kAes256KeySize)
        throw Error("An AES-256 key must be 32 bytes.");
    if (box.size() < kAesGcmNonceSize + kAesGcmTagSize)
        throw Error("AES-GCM encryption failed.");
    AesGcmSealer sealer(key, associatedData);
    std::copy(sealer.nonce().begin(), sealer.nonce().end(), box.begin());
    sealer.seal(box.subspan(kAesGcmNonceSize, box.size() - kAesGcmNonceSize - kAesGcmTagSize));
    const std::string tag = sealer.finish();
    std::copy(tag.begin(), tag.end(), box.end() - kAesGcmTagSize);
}

struct AesGcmOpener::State {
    CipherContext context = newContext();
    bool finished = false;
};

AesGcmOpener::AesGcmOpener(std::string_view key, std::string_view nonce, std::string_view associatedData)
    : state_(std::make_unique<State>()) {
    if (key.size() != kAes256KeySize)
        throw Error("An AES-256 key must be 32 bytes.");
    if (nonce.size() != kAesGcmNonceSize)
        throw Error("An AES-GCM nonce must be 12 bytes.");
    int written = 0;
    if (EVP_DecryptInit_ex(state_->context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) !=
            1 ||
        EVP_DecryptUpdate(state_->context.get(), nullptr, &written, bytes(associatedData),
                          static_cast<int>(associatedData.size())) != 1) {
        throw Error("AES-GCM decryption failed.");
    }
}

AesGcmOpener::~AesGcmOpener() = default;
AesGcmOpener::AesGcmOpener(AesGcmOpener&&) noexcept = default;
AesGcmOpener& AesGcmOpener::operator=(AesGcmOpener&&) noexcept = default;

void AesGcmOpener::open(std::span<char> piece) {
    updateInPlace(state_->context.get(), state_->finished, piece, EVP_DecryptUpdate,
                  "AES-GCM decryption failed.");
}

bool AesGcmOpener::finish(std::string_view tag) {
    if (state_->finished)
        throw Error("AES-GCM decryption failed.");
    state_->finished = true;
    if (tag.size() != kAesGcmTagSize)
        return false;
    std::string expected(tag);
    unsigned char rest[16];
    int written = 0;
    return EVP_CIPHER_CTX_ctrl(state_->context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize,
                               expected.data()) == 1 &&
           EVP_DecryptFinal_ex(state_->context.get(), rest, &written) == 1;
}

bool aesGcmOpenInPlace(std::string_view key, std::span<char> box, std::string_view associatedData) {
    if (key.size() != kAes256KeySize || box.size() < kAesGcmNonceSize + kAesGcmTagSize)
        return false;
    const std::string_view whole(box.data(), box.size());
    try {
        AesGcmOpener opener(key, whole.substr(0, kAesGcmNonceSize), associatedData);
        opener.open(box.subspan(kAesGcmNonceSize, box.size() - kAesGcmNonceSize - kAesGcmTagSize));
        return opener.finish(whole.substr(box.size() - kAesGcmTagSize));
    } catch (const Error&) {
        return false;
    }
}

std::string aesGcmSeal(std::string_view key, std::string_view plaintext, std::string_view associatedData) {
    std::string out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize, '\0');
    std::copy(plaintext.begin(), plaintext.end(), out.begin() + kAesGcmNonceSize);
    aesGcmSealInPlace(key, out, associatedData);
    return out;
}

std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view combined,
                                      std::string_view associatedData) {
    std::string box(combined);
    if (!aesGcmOpenInPlace(key, box, associatedData))
        return std::nullopt;
    return box.substr(kAesGcmNonceSize, box.size() - kAesGcmNonceSize - kAesGcmTagSize);
}

std::string base64Encode(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (n > 1)
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<unsigned char>(data[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(n > 1 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(n > 2 ? alphabet[v & 63] : '=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding > 0 || (v[k] = base64Value(c)) < 0) {
                return std::nullopt; // a character outside the alphabet, or data after padding
            }
        }
        const std::uint32_t word = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
        out.push_back(static_cast<char>(word >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>(word >> 8 & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(word & 0xFF));
        // Non-canonical encodings carry bits in the padding positions.
        if ((padding == 1 && (v[2] & 0x3)) || (padding == 2 && (v[1] & 0xF)))
            return std::nullopt;
    }
    return out;
}

} // namespace platform::crypto
