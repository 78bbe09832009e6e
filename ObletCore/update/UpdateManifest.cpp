/*
 * Turns the update server's JSON into an UpdateManifest and back, and signs or checks it. Fetched
 * bytes go through decode and fromJson, which give a complete manifest or none; encode goes the
 * other way through to_json. Signing and checking both build their bytes with signedText, so they
 * agree on what is covered. Decoding doesn't look at the signature: verify is a separate call.
 */
#include "ObletCore/update/UpdateManifest.h"

#include "ObletCore/update/Base64.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace oblet {

namespace {

// Changes only A to Z, whatever the locale, so the signed text comes out the same on every
// machine.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// A missing key, a null or a number gives false and leaves `out` as it was.
bool readString(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// nlohmann keeps non-negative integers unsigned and turns integers beyond 64 bits
// and anything with a fraction or exponent into floats: only the first two count.
bool readInt64(const nlohmann::json& object, const char* key, std::int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    // Must come before the is_number_integer test, which is true for unsigned values too:
    // 9223372036854775808 would pass there and turn negative, while here it is refused.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        out = static_cast<std::int64_t>(value);
        return true;
    }
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    return false;
}

} // namespace

UpdateManifest::UpdateManifest(std::string version, std::int64_t build, std::string url,
                               std::string sha256, std::int64_t size, std::string minimumSystem,
                               std::string notes, std::string date, std::string signature)
    : version(std::move(version)), build(build), url(std::move(url)),
      sha256(lowerAscii(std::move(sha256))), size(size), minimumSystem(std::move(minimumSystem)),
      notes(std::move(notes)), date(std::move(date)), signature(std::move(signature)) {}

std::optional<UpdateManifest> UpdateManifest::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    UpdateManifest m;
    // Stops at the first key that fails; the half-filled `m` is then dropped, so the caller gets
    // no partial manifest.
    const bool complete = readString(json, "version", m.version) &&
                          readInt64(json, "build", m.build) && readString(json, "url", m.url) &&
                          readString(json, "sha256", m.sha256) && readInt64(json, "size", m.size) &&
                          readString(json, "minimumSystem", m.minimumSystem) &&
                          readString(json, "notes", m.notes) && readString(json, "date", m.date) &&
                          readString(json, "signature", m.signature);
    if (!complete) {
        return std::nullopt;
    }
    return m;
}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view bytes) {
    // No exceptions: a parse error gives a discarded value. The parser also refuses
    // strings that are not valid UTF-8 (RFC 8259 section 8.1).
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return fromJson(json);
}

// nlohmann finds this through the argument's namespace when encode converts *this, so it has to
// stay beside UpdateManifest.
void to_json(nlohmann::json& json, const UpdateManifest& m) {
    json = nlohmann::json::object();
    json["version"] = m.version;
    json["build"] = m.build;
    json["url"] = m.url;
    json["sha256"] = m.sha256;
    json["size"] = m.size;
    json["minimumSystem"] = m.minimumSystem;
    json["notes"] = m.notes;
    json["date"] = m.date;
    json["signature"] = m.signature;
}

std::string UpdateManifest::encode() const {
    // Replace rather than throw on invalid UTF-8 in a field set by hand.
    return nlohmann::json(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Field order and line feeds are part of what is signed: changing them makes existing signatures
// fail. Version 1.2, build 57 and minimum system 2.36 give the lines ZezezIR-linux, 1.2, 57, the
// digest and 2.36.
std::string UpdateManifest::signedText() const {
    std::string text(kSignedTextTag);
    text += '\n';
    text += version;
    text += '\n';
    text += std::to_string(build);
    text += '\n';
    text += lowerAscii(sha256);
    text += '\n';
    text += minimumSystem;
    return text;
}

namespace {

// Only a view, so `text` must outlive it. The callers pass a temporary, which lives until the
// key's call has returned.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

bool UpdateManifest::verify(const Ed25519PublicKey& key) const {
    const auto raw = Base64::decode(signature);
    if (!raw) {
        return false;
    }
    return key.verify(bytesOf(signedText()), *raw);
}

// Set the signed fields first: a later change of version, build, digest or minimumSystem makes
// verify fail. The signature isn't part of the signed text, so storing it doesn't alter that text.
bool UpdateManifest::sign(const Ed25519PrivateKey& key) {
    const auto made = key.sign(bytesOf(signedText()));
    if (!made) {
        return false;
    }
    signature = Base64::encode(*made);
    return true;
}

} // namespace oblet
