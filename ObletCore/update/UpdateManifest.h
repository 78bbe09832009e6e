#pragma once

#include "ObletCore/update/Ed25519Key.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// The update server's description of its newest build ("latest.json"), signed
// with Ed25519 over `signedText()`.
struct UpdateManifest {
    std::string version;       // as shown to the user
    std::int64_t build = 0;    // the only field compared with the running build
    std::string url;           // the archive; must be https with a host
    std::string sha256;        // the archive's SHA-256, 64 hex digits
    std::int64_t size = 0;     // bytes; only shown
    std::string minimumSystem; // lowest C library version it runs on, dotted ("2.36")
    std::string notes;         // may be empty
    std::string date;          // carried, never interpreted
    std::string signature;     // standard Base64 of the 64-byte signature

    // The first line of the signed text. It names the platform so that a manifest
    // signed for another platform's build never verifies here.
    static constexpr std::string_view kSignedTextTag = "ZezezIR-linux";

    UpdateManifest() = default;
    // Stores `sha256` lower-cased; decoding keeps the text as received.
    UpdateManifest(std::string version, std::int64_t build, std::string url, std::string sha256,
                   std::int64_t size, std::string minimumSystem, std::string notes,
                   std::string date, std::string signature);

    // Strict JSON: an object with all nine keys, strings as strings, `build` and
    // `size` as integers that fit 64 signed bits (no fractions, exponents or
    // nulls); unknown keys are ignored. None otherwise.
    static std::optional<UpdateManifest> fromJson(const nlohmann::json& json);
    // As fromJson, from the bytes as fetched; none for anything that is not JSON.
    static std::optional<UpdateManifest> decode(std::string_view bytes);
    // The nine keys, as JSON text.
    std::string encode() const;

    // Five lines joined by "\n" with no final line feed: the platform tag, version,
    // build in decimal, sha256 lower-cased, minimumSystem. Other fields are unsigned.
    std::string signedText() const;

    // False when `signature` is not canonical standard Base64 (white space or line
    // breaks included); otherwise whether it signs `signedText()` under `key`.
    bool verify(const Ed25519PublicKey& key) const;

    // Signs `signedText()` and stores the Base64 signature; false, with `signature`
    // unchanged, when the signing primitive fails.
    [[nodiscard]] bool sign(const Ed25519PrivateKey& key);

    bool operator==(const UpdateManifest&) const = default;
};

void to_json(nlohmann::json& json, const UpdateManifest& manifest);

} // namespace oblet
