#pragma once

#include "ObletCore/update/UpdateManifest.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace oblet::test {

// Makes Ed25519 keys and signatures with OpenSSL directly, apart from the core's
// own key code, so tests check the verifier against an independent signer.
class ManifestSigner final {
public:
    // A fresh key pair; aborts the test run when OpenSSL can't make one.
    ManifestSigner();
    ~ManifestSigner();
    ManifestSigner(ManifestSigner&&) noexcept;
    ManifestSigner& operator=(ManifestSigner&&) noexcept;

    std::array<std::uint8_t, 32> publicKeyBytes() const;
    std::array<std::uint8_t, 32> seed() const;
    // Standard Base64 of the 32-byte public key.
    std::string publicKeyBase64() const;

    // Standard Base64 of the 64-byte signature of `text`'s bytes.
    std::string signBase64(std::string_view text) const;

    // The text a manifest is signed over, built here by hand rather than by the core.
    static std::string signedTextOf(const UpdateManifest& manifest);
    // `manifest` with `signature` set over signedTextOf(manifest).
    UpdateManifest signedManifest(UpdateManifest manifest) const;

private:
    struct KeyFree {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> key;
};

} // namespace oblet::test
