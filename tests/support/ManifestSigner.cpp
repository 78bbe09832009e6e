/*
 * Makes an Ed25519 key pair through OpenSSL and signs update manifests with it, handing keys and
 * signatures out as raw bytes or Base64. signedManifest builds the text with signedTextOf, signs
 * it in signBase64 and stores the Base64 result in the copy it returns. An OpenSSL failure in key
 * creation, export or signing prints the step and aborts, so callers get no error value to check.
 */
#include "tests/support/ManifestSigner.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <vector>

namespace oblet::test {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ManifestSigner: %s failed\n", what);
    std::abort();
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating zero: 32 bytes need 4 * 11 + 1 = 45. The returned count leaves the zero out,
    // here 44.
    std::vector<unsigned char> out(4 * ((size + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

} // namespace

void ManifestSigner::KeyFree::operator()(EVP_PKEY* k) const {
    EVP_PKEY_free(k);
}

ManifestSigner::ManifestSigner() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key) {
        fail("key generation");
    }
}

ManifestSigner::~ManifestSigner() = default;
ManifestSigner::ManifestSigner(ManifestSigner&&) noexcept = default;
ManifestSigner& ManifestSigner::operator=(ManifestSigner&&) noexcept = default;

std::array<std::uint8_t, 32> ManifestSigner::publicKeyBytes() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
        fail("public key export");
    }
    return out;
}

std::array<std::uint8_t, 32> ManifestSigner::seed() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
        fail("private key export");
    }
    return out;
}

std::string ManifestSigner::publicKeyBase64() const {
    const auto bytes = publicKeyBytes();
    return base64(bytes.data(), bytes.size());
}

std::string ManifestSigner::signBase64(std::string_view text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 does its own hashing, so the digest argument is null and the text goes through the
    // one-shot EVP_DigestSign.
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || length != sizeof signature) {
        fail("signing");
    }
    return base64(signature, length);
}

std::string ManifestSigner::signedTextOf(const UpdateManifest& m) {
    std::string sha = m.sha256;
    for (char& c : sha) {
        // tolower is undefined for negative values other than EOF, hence the unsigned char cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "ZezezIR-linux\n" + m.version + "\n" + std::to_string(m.build) + "\n" + sha + "\n" +
           m.minimumSystem;
}

UpdateManifest ManifestSigner::signedManifest(UpdateManifest manifest) const {
    manifest.signature = signBase64(signedTextOf(manifest));
    return manifest;
}

} // namespace oblet::test
