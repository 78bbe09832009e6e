/*
 * Makes, stores and uses Ed25519 keys through OpenSSL's EVP interface. Keys live as plain 32-byte
 * arrays; verify, publicKey and sign each build an EVP key from those bytes, use it and free it on
 * return, so no OpenSSL object is kept between calls. Signing and deriving the public key share
 * privateKeyOf. OpenSSL failures come back as false or an empty optional.
 */
#include "ObletCore/update/Ed25519Key.h"

#include "ObletCore/base/OpenSsl.h"
#include "ObletCore/update/Base64.h"

#include <algorithm>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace oblet {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The result is empty when OpenSSL can't make the key, so callers test it before use.
Pkey privateKeyOf(const std::array<std::uint8_t, kEd25519KeySize>& seed) {
    OpenSsl::keepUntilExit();
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

} // namespace

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromBase64(std::string_view text) {
    const auto raw = Base64::decode(text);
    // The size test must come before the copy, which writes into a fixed array: 33 decoded bytes
    // would run past its end.
    if (!raw || raw->size() != kEd25519KeySize) {
        return std::nullopt;
    }
    Ed25519PublicKey key;
    std::copy(raw->begin(), raw->end(), key.bytes.begin());
    return key;
}

std::string Ed25519PublicKey::base64() const {
    return Base64::encode(bytes);
}

bool Ed25519PublicKey::verify(std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t> signature) const {
    if (signature.size() != kEd25519SignatureSize) {
        return false;
    }
    OpenSsl::keepUntilExit();
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) {
        return false;
    }
    // Ed25519 hashes internally: no digest is named and the message goes in one call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means a match. 0 is a mismatch and other values are errors, so a plain non-zero test
    // would take an error for a valid signature.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::generate() {
    OpenSsl::keepUntilExit();
    std::array<std::uint8_t, kEd25519KeySize> seed{};
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
        return std::nullopt;
    }
    Ed25519PrivateKey key(seed);
    // The key now has its own copy of the seed, so the local one is wiped by hand; unlike a plain
    // memset, this call isn't optimized away.
    OPENSSL_cleanse(seed.data(), seed.size());
    return key;
}

Ed25519PrivateKey
Ed25519PrivateKey::fromSeed(const std::array<std::uint8_t, kEd25519KeySize>& seed) {
    return Ed25519PrivateKey(seed);
}

// Each copy of a key wipes its own seed, including the local one that generate() copies into its
// result.
Ed25519PrivateKey::~Ed25519PrivateKey() {
    OPENSSL_cleanse(seedBytes.data(), seedBytes.size());
}

std::optional<Ed25519PublicKey> Ed25519PrivateKey::publicKey() const {
    Pkey key = privateKeyOf(seedBytes);
    if (!key) {
        return std::nullopt;
    }
    Ed25519PublicKey out;
    // Goes in as the room available and comes back as the bytes written.
    std::size_t length = out.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.bytes.data(), &length) != 1 ||
        length != out.bytes.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<Ed25519Signature>
Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
    Pkey key = privateKeyOf(seedBytes);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    Ed25519Signature signature{};
    std::size_t length = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

} // namespace oblet
