/*
 * Tests a signed description of an update, both as JSON and as the text its signature covers. A
 * manifest goes out through encode and comes back through decode, which gives no value when a
 * known key is missing or has the wrong type. Signing and verifying work on signedText, built from
 * some of the fields as they stand at the call, so editing those breaks an existing signature
 * while editing the others does not. A separate signer supplies keys and signatures to compare
 * with, so a mistake shared by sign and verify would still show.
 */
#include "ObletCore/update/UpdateManifest.h"

#include "tests/support/ManifestSigner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace oblet {
namespace {

using nlohmann::json;
using test::ManifestSigner;

// Kept in lower case because the tests compare it with checksums that the constructor and
// signedText have lowered.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The Base64 character whose value differs only in its lowest bit.
char flipLowBit(char c) {
    // The position in this string is the character's six-bit value, so XOR with 1 swaps
    // neighbours: A (0) becomes B (1) and B becomes A. The character must be in the alphabet; "="
    // is not, and its failed search would index out of range.
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return alphabet[alphabet.find(c) ^ 1];
}

// The valid, unsigned starting point that tests copy and then change. Its values are repeated in
// the expected signed text, and the invalid UTF-8 case searches for the word "Faster" in its
// notes, so change them together.
UpdateManifest sample() {
    return UpdateManifest("1.4", 42, "https://updates.example.org/zezezir-1.4.zip", kSha, 12345,
                          "2.36", "Faster downloads.", "2025-01-15", "");
}

TEST(UpdateManifest, MemberwiseInitLowerCasesTheChecksumButDecodingKeepsIt) {
    const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    const UpdateManifest made("1", 1, "https://a.example/x", upper, 0, "", "", "", "");
    EXPECT_EQ(made.sha256, kSha);

    // Going through JSON sets the field without the memberwise constructor, which is where the
    // lowering happens.
    json doc = json::parse(sample().encode());
    doc["sha256"] = upper;
    const auto decoded = UpdateManifest::decode(doc.dump());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sha256, upper);
}

TEST(UpdateManifest, SignedTextIsFiveLinesNamingLinux) {
    UpdateManifest m = sample();
    // Newlines separate the five parts and none follows the last.
    EXPECT_EQ(m.signedText(), "ZezezIR-linux\n1.4\n42\n" + kSha + "\n2.36");

    // Direct assignment bypasses the constructor, so the lower-case "abcdef" expected below has to
    // come from signedText itself.
    m.build = -7;
    m.sha256 = "ABCDEF";
    m.minimumSystem = "";
    m.notes = "changed";
    m.url = "http://elsewhere.example/";
    m.size = 1;
    m.date = "today";
    // An empty minimum system still takes its place as the fifth line, which is why the text now
    // ends in a newline. The changed notes, address, size and date leave no trace, as they are not
    // signed.
    EXPECT_EQ(m.signedText(), "ZezezIR-linux\n1.4\n-7\nabcdef\n");
}

TEST(UpdateManifest, EncodingWritesTheNineKeysAndDecodesBack) {
    UpdateManifest m = sample();
    m.signature = "c2lnbmF0dXJl";
    // A newline, quotes and a non-ASCII letter have to survive JSON escaping in both directions.
    m.notes = "Line one\nLine \"two\" \u00e9";
    const json doc = json::parse(m.encode());
    // The count together with the loop below proves that these keys are present and no others.
    EXPECT_EQ(doc.size(), 9u);
    for (const char* key : {"version", "build", "url", "sha256", "size", "minimumSystem", "notes",
                            "date", "signature"}) {
        EXPECT_TRUE(doc.contains(key)) << key;
    }
    EXPECT_TRUE(doc["build"].is_number_integer());
    EXPECT_TRUE(doc["size"].is_number_integer());
    const auto back = UpdateManifest::decode(m.encode());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
}

TEST(UpdateManifest, DecodingAcceptsIntegersAtTheEdgesOf64Bits) {
    // The first two are the largest and smallest signed 64-bit values. A detour through a double
    // would round the largest up to 9223372036854775808, and comparing as text would reveal it.
    // Negative sizes decode too: decode checks the type, not the sign.
    for (const char* text : {"9223372036854775807", "-9223372036854775808", "0", "-1"}) {
        SCOPED_TRACE(text);
        json doc = json::parse(sample().encode());
        doc["build"] = json::parse(text);
        doc["size"] = json::parse(text);
        const auto m = UpdateManifest::decode(doc.dump());
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(std::to_string(m->build), text);
        EXPECT_EQ(std::to_string(m->size), text);
    }
}

TEST(UpdateManifest, DecodingRefusesAnythingButTheStrictForm) {
    struct Case {
        std::string name;
        std::string text;
    };
    std::vector<Case> cases;
    const json base = json::parse(sample().encode());
    const char* stringKeys[] = {"version", "url",  "sha256",   "minimumSystem",
                                "notes",   "date", "signature"};
    const char* integerKeys[] = {"build", "size"};
    for (const char* key : stringKeys) {
        // Each variant spoils one key of an otherwise valid document, so a refusal can only be due
        // to that key.
        json missing = base, null = base, number = base, array = base;
        missing.erase(key);
        null[key] = nullptr;
        number[key] = 5;
        array[key] = json::array({"1.4"});
        cases.push_back({std::string(key) + " missing", missing.dump()});
        cases.push_back({std::string(key) + " null", null.dump()});
        cases.push_back({std::string(key) + " a number", number.dump()});
        cases.push_back({std::string(key) + " an array", array.dump()});
    }
    for (const char* key : integerKeys) {
        json missing = base, null = base, text = base, boolean = base;
        missing.erase(key);
        null[key] = nullptr;
        text[key] = "42";
        // A bool needs its own case because the JSON library converts true to 1 when asked for a
        // number.
        boolean[key] = true;
        cases.push_back({std::string(key) + " missing", missing.dump()});
        cases.push_back({std::string(key) + " null", null.dump()});
        cases.push_back({std::string(key) + " a string", text.dump()});
        cases.push_back({std::string(key) + " a bool", boolean.dump()});
        // Written as raw text: the JSON library would normalise these numbers.
        const std::string marker = "\"" + std::string(key) + "\":";
        // The dump has no spaces, so the marker ends right where the value starts and the value
        // runs to the next comma or brace. For build, the 42 between "build": and the comma is
        // what gets replaced.
        const std::string plain = base.dump();
        const auto at = plain.find(marker) + marker.size();
        const auto end = plain.find_first_of(",}", at);
        // The first four are refused for how they are written, even where the value is whole, as
        // in 42.0 or 4.2e1. The next two exceed the signed range but fit an unsigned 64-bit
        // integer, so they must not wrap to negative numbers. The rest fit neither, and 1e400 is
        // too large even for a double.
        for (const char* number :
             {"42.0", "42.5", "4.2e1", "1e3", "9223372036854775808", "18446744073709551615",
              "18446744073709551616", "-9223372036854775809", "1e400"}) {
            std::string raw = plain;
            raw.replace(at, end - at, number);
            cases.push_back({std::string(key) + " = " + number, raw});
        }
    }
    // The first three cases are valid JSON whose top level is not an object; the three after them
    // are not complete JSON documents.
    cases.push_back({"an array", "[" + base.dump() + "]"});
    cases.push_back({"a string", "\"latest\""});
    cases.push_back({"null", "null"});
    cases.push_back({"empty", ""});
    cases.push_back({"cut short", base.dump().substr(0, 60)});
    cases.push_back({"trailing garbage", base.dump() + "}"});
    std::string badUtf8 = base.dump();
    // C3 opens a two-byte sequence, but 28 is no continuation byte, so the string is malformed
    // inside otherwise valid JSON.
    badUtf8.replace(badUtf8.find("Faster"), 1, "\xC3\x28");
    cases.push_back({"invalid UTF-8", badUtf8});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text);
        EXPECT_FALSE(UpdateManifest::decode(c.text).has_value());
    }
}

TEST(UpdateManifest, DecodingIgnoresUnknownKeysAndKeyOrder) {
    // Both "channel" and the nested "extra" are unknown keys, and the known ones stand in no
    // particular order.
    const std::string text = R"({"signature":"","date":"d","channel":"beta","notes":"",
        "minimumSystem":"2.36","size":7,"sha256":"ab","url":"https://x.example/","build":3,
        "version":"0.3","extra":{"nested":[1,2,null]}})";
    const auto m = UpdateManifest::decode(text);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, "0.3");
    EXPECT_EQ(m->build, 3);
    EXPECT_EQ(m->size, 7);
    EXPECT_EQ(m->date, "d");
}

TEST(UpdateManifest, VerifiesASignatureMadeByOpenSslDirectly) {
    const ManifestSigner signer;
    const auto key = Ed25519PublicKey::fromBase64(signer.publicKeyBase64());
    ASSERT_TRUE(key.has_value());
    const UpdateManifest m = signer.signedManifest(sample());
    EXPECT_TRUE(m.verify(*key));

    // A second key pair shows that verify depends on the key and does not accept just any
    // well-formed signature.
    const ManifestSigner other;
    EXPECT_FALSE(m.verify(*Ed25519PublicKey::fromBase64(other.publicKeyBase64())));
}

TEST(UpdateManifest, SignsExactlyAsOpenSslDoesWithTheSameKey) {
    const ManifestSigner signer;
    const auto key = Ed25519PrivateKey::fromSeed(signer.seed());
    // Checked first, because signatures made with different keys would differ anyway and say
    // nothing about sign.
    ASSERT_EQ(key.publicKey()->bytes, signer.publicKeyBytes());

    UpdateManifest m = sample();
    ASSERT_TRUE(m.sign(key));
    // Ed25519 is deterministic: the same key and text give the same signature.
    EXPECT_EQ(m.signature, signer.signBase64(ManifestSigner::signedTextOf(m)));
    // A signature has 64 bytes, that is 21 groups of three and one byte over. This makes 22 groups
    // of four characters, the last padded with two "=".
    EXPECT_EQ(m.signature.size(), 88u);
    EXPECT_EQ(m.signature.substr(86), "==");
}

TEST(UpdateManifest, AGeneratedKeySignsWhatOnlyItsPublicKeyVerifies) {
    const auto key = Ed25519PrivateKey::generate();
    const auto other = Ed25519PrivateKey::generate();
    ASSERT_TRUE(key && other);
    EXPECT_NE(key->seed(), other->seed());

    UpdateManifest m = sample();
    ASSERT_TRUE(m.sign(*key));
    EXPECT_TRUE(m.verify(*key->publicKey()));
    EXPECT_FALSE(m.verify(*other->publicKey()));

    const std::string before = m.signature;
    // The version is part of the signed text, which verify rebuilds from the current fields, so
    // the old signature no longer fits. Putting 1.4 back makes it valid again, and the changed
    // notes do not matter.
    m.version = "1.5";
    EXPECT_FALSE(m.verify(*key->publicKey()));
    m.version = "1.4";
    m.notes = "Different notes";
    EXPECT_TRUE(m.verify(*key->publicKey()));
    EXPECT_EQ(m.signature, before);
}

TEST(Ed25519PublicKey, ReadsOnlyCanonicalBase64OfThirtyTwoBytes) {
    const ManifestSigner signer;
    const std::string good = signer.publicKeyBase64();
    // 32 bytes are ten groups of three and two bytes over, giving 44 characters with a single "="
    // at the end.
    ASSERT_EQ(good.size(), 44u);
    const auto key = Ed25519PublicKey::fromBase64(good);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->bytes, signer.publicKeyBytes());
    EXPECT_EQ(key->base64(), good);

    std::string noncanonical = good;
    // The character before "=" carries two unused bits; flipping one keeps the bytes.
    noncanonical[42] = flipLowBit(noncanonical[42]);
    // In order: the padding missing, extra characters after the padding, no text, the same bytes
    // spelled differently, and a line break inside. A lenient decoder could take several of these
    // for the same key.
    const std::string cases[] = {good.substr(0, 43), good + "AAAA", "", noncanonical,
                                 good.substr(0, 20) + "\n" + good.substr(20)};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Ed25519PublicKey::fromBase64(text).has_value());
    }
}

TEST(Ed25519PublicKey, RefusesSignaturesOfTheWrongLength) {
    const auto key = Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    const std::uint8_t message[] = {'h', 'i'};
    auto signature = key->sign(message);
    ASSERT_TRUE(signature);
    // Accepting the full signature first shows that the refusals below come from the length alone.
    EXPECT_TRUE(key->publicKey()->verify(message, *signature));
    EXPECT_FALSE(key->publicKey()->verify(message, std::span(*signature).first(63)));
    std::vector<std::uint8_t> longer(signature->begin(), signature->end());
    // The first 64 bytes are still a valid signature, so verify has to look at the whole length
    // and not just read a prefix.
    longer.push_back(0);
    EXPECT_FALSE(key->publicKey()->verify(message, longer));
    EXPECT_FALSE(key->publicKey()->verify(message, {}));
}

} // namespace
} // namespace oblet
