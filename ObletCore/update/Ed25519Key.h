#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Ed25519 keys as raw bytes (RFC 8032 section 5.1); the OpenSSL objects are made
// per call inside the .cpp so no library type reaches this header.
namespace oblet {

inline constexpr std::size_t kEd25519KeySize = 32;       // bytes, public key and seed
inline constexpr std::size_t kEd25519SignatureSize = 64; // bytes

using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

struct Ed25519PublicKey {
    std::array<std::uint8_t, kEd25519KeySize> bytes{};

    // None unless `text` is canonical standard Base64 of exactly 32 bytes.
    static std::optional<Ed25519PublicKey> fromBase64(std::string_view text);
    std::string base64() const;

    // Whether `signature` is a valid signature of `message` under this key; false
    // for a signature of any other length or a key that is not a curve point.
    bool verify(std::span<const std::uint8_t> message,
                std::span<const std::uint8_t> signature) const;

    bool operator==(const Ed25519PublicKey&) const = default;
};

// A private key held as its 32-byte seed; the seed is wiped when the key goes.
class Ed25519PrivateKey final {
public:
    // A new key from the system's random source; none when that fails.
    static std::optional<Ed25519PrivateKey> generate();
    static Ed25519PrivateKey fromSeed(const std::array<std::uint8_t, kEd25519KeySize>& seed);

    Ed25519PrivateKey(const Ed25519PrivateKey&) = default;
    Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = default;
    ~Ed25519PrivateKey();

    // None when the library refuses the seed (it never should).
    std::optional<Ed25519PublicKey> publicKey() const;
    // None when the signing primitive fails.
    std::optional<Ed25519Signature> sign(std::span<const std::uint8_t> message) const;

    const std::array<std::uint8_t, kEd25519KeySize>& seed() const { return seedBytes; }

private:
    explicit Ed25519PrivateKey(const std::array<std::uint8_t, kEd25519KeySize>& seed)
        : seedBytes(seed) {}

    std::array<std::uint8_t, kEd25519KeySize> seedBytes;
};

} // namespace oblet
