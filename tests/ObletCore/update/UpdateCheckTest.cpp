/*
 * Checks how an update manifest is judged, how system versions compare and how a file is matched
 * to its SHA-256. In the main table a sample manifest is edited, signed, perhaps edited again,
 * encoded and given to evaluate() with the running build, the system, the public key and a skipped
 * build. An edit before signing gives a well signed manifest with unusual content; an edit after
 * it shows which fields the signature covers. The Result is compared as a value, payload included.
 * The file tests write into a temporary folder made anew for each test and compare with known
 * digests or with the sha256sum tool.
 */
#include "ObletCore/update/UpdateCheck.h"

#include "tests/support/ManifestSigner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace oblet::UpdateCheck {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Result and outside the unnamed one below. A failed comparison then prints text() instead of raw
// bytes.
void PrintTo(const Result& result, std::ostream* os) {
    *os << result.text();
}

namespace {

using test::ManifestSigner;

// Has 64 hex digits, so the sample passes the checksum's format check; evaluate() is given no file
// to compare it with.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Exactly the sample's minimum of 2.36, so the system requirement is just met unless a case says
// otherwise.
constexpr SystemVersion kSystem{2, 36, 0};
// One below the sample's build 42, so the sample counts as newer by default.
constexpr std::int64_t kRunningBuild = 41;

// The signature, the last argument, is empty here; tests that need a valid one pass the sample
// through signedManifest().
UpdateManifest sample() {
    return UpdateManifest("1.4", 42, "https://updates.example.org/zezezir-1.4.zip", kSha, 12345,
                          "2.36", "Faster downloads.", "2025-01-15", "");
}

// Swaps a Base64 digit with the one whose lowest bit differs, such as 'Q' (16) with 'R' (17). The
// argument must be in the alphabet, so '=' is not allowed. A 64-byte signature takes 88 characters
// with two '=' at the end, and in the digit at index 85 only the top two of six bits carry data.
// Flipping its lowest bit therefore leaves the decoded bytes alone, and a decoder that ignores
// spare bits would accept it.
char flipLowBit(char c) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return alphabet[alphabet.find(c) ^ 1];
}

class UpdateCheckEvaluate : public ::testing::Test {
protected:
    // Takes the key from this fixture's own signer, so what the signer signs verifies unless it is
    // changed later. The dereference relies on the signer giving a readable key.
    Ed25519PublicKey key() const { return *Ed25519PublicKey::fromBase64(signer.publicKeyBase64()); }

    ManifestSigner signer;
};

TEST_F(UpdateCheckEvaluate, JudgesEachManifestInTheDocumentedOrder) {
    using Edit = std::function<void(UpdateManifest&)>;
    // A real function that does nothing, because the loop calls both edits unconditionally and
    // calling an empty std::function throws.
    const Edit none = [](UpdateManifest&) {};
    // A second signer with its own key: its signatures are well formed but do not verify against
    // key().
    const ManifestSigner stranger;
    const Result bad = Result::refused("bad signature");

    struct Case {
        std::string name;
        Edit beforeSigning;
        Edit afterSigning;
        std::optional<Result> expected = {}; // none: available (or needsNewerSystem) as sent
        // A manifest build equal to or below this is up to date: 42 is not offered when 42 or 50
        // is running.
        std::int64_t running = kRunningBuild;
        // Judged after the build: system 2.0.0 with build 42 running gives "up to date", not a
        // demand for a newer system.
        SystemVersion system = kSystem;
        // An automatic check offers only builds above this one: build 42 stays quiet when 42 or 50
        // is skipped and is offered when 41 is. A check the user asked for ignores it.
        std::optional<std::int64_t> skipped = {};
        Trigger trigger = Trigger::automatic;
        // Only the kind can be given here, since the payload is the manifest after both edits,
        // which exists only inside the loop.
        Result::Kind offer = Result::Kind::available; // when `expected` is none
    };
    const std::vector<Case> cases = {
        {"valid and newer", none, none},
        {"valid, user asked", none, none, {}, kRunningBuild, kSystem, {}, Trigger::user},

        // Signed fields changed after signing.
        {"version tampered", none, [](auto& m) { m.version = "1.5"; }, bad},
        {"build tampered", none, [](auto& m) { m.build = 43; }, bad},
        {"sha256 tampered", none, [](auto& m) { m.sha256[0] = 'a'; }, bad},
        {"minimumSystem tampered", none, [](auto& m) { m.minimumSystem = "2.17"; }, bad},
        {"signed field and address both wrong", none,
         [](auto& m) {
             // Two faults at once: the build breaks the signature and the address is not https.
             // The expected answer shows that the signature is judged first.
             m.build = 43;
             m.url = "http://updates.example.org/x.zip";
         },
         bad},
        // Unsigned fields changed after signing: still verifies.
        {"notes changed", none, [](auto& m) { m.notes = "Something else"; }},
        {"url changed", none, [](auto& m) { m.url = "https://mirror.example.net/z.zip"; }},
        {"size and date changed", none,
         [](auto& m) {
             // These values are not covered by the signature, so the changed ones come back in the
             // offered manifest.
             m.size = 1;
             m.date = "never";
         }},

        // Signatures that must not verify.
        {"signed by another key", none,
         [&](auto& m) { m.signature = stranger.signedManifest(m).signature; }, bad},
        {"signed for another platform", none,
         [&](auto& m) {
             // The first line of the signed text names the platform. Signing a text with another
             // name there, using the right key, gives a genuine signature that does not fit the
             // text rebuilt from this manifest.
             std::string text = ManifestSigner::signedTextOf(m);
             text.replace(0, text.find('\n'), "ZezezIR-mac");
             m.signature = signer.signBase64(text);
         },
         bad},
        {"signature with non-canonical Base64", none,
         [](auto& m) { m.signature[85] = flipLowBit(m.signature[85]); }, bad},
        {"signature with a line break", none, [](auto& m) { m.signature.insert(44, "\n"); }, bad},
        {"signature without padding", none, [](auto& m) { m.signature.resize(86); }, bad},
        {"signature empty", none, [](auto& m) { m.signature.clear(); }, bad},
        {"signature cut to 63 bytes", none,
         [](auto& m) { m.signature = m.signature.substr(0, 84); }, bad},

        // Well signed, but the address is not https with a host.
        {"http address", [](auto& m) { m.url = "http://updates.example.org/z.zip"; }, none,
         Result::refused("not https")},
        {"upper-case scheme", [](auto& m) { m.url = "HTTPS://updates.example.org/z.zip"; }, none,
         Result::refused("not https")},
        {"https without a host", [](auto& m) { m.url = "https:///z.zip"; }, none,
         Result::refused("not https")},
        {"https with only a port", [](auto& m) { m.url = "https://:443/z.zip"; }, none,
         Result::refused("not https")},
        {"https with one slash", [](auto& m) { m.url = "https:/updates.example.org/z.zip"; }, none,
         Result::refused("not https")},
        {"https with only a user", [](auto& m) { m.url = "https://me@/z.zip"; }, none,
         Result::refused("not https")},
        {"https with a port and query", [](auto& m) { m.url = "https://u.example:8443/z?b=1"; },
         none},
        {"https and nothing else", [](auto& m) { m.url = "https://"; }, none,
         Result::refused("not https")},
        {"not a URL", [](auto& m) { m.url = "updates.example.org/z.zip"; }, none,
         Result::refused("not https")},
        {"address with a space", [](auto& m) { m.url = "https://updates.example.org/a b.zip"; },
         none, Result::refused("not https")},
        {"empty address", [](auto& m) { m.url.clear(); }, none, Result::refused("not https")},

        // Well signed, but the checksum is not 64 hex digits.
        {"checksum of 63", [](auto& m) { m.sha256.pop_back(); }, none,
         Result::refused("bad checksum")},
        {"checksum of 65", [](auto& m) { m.sha256 += "0"; }, none, Result::refused("bad checksum")},
        {"checksum with a non-hex digit", [](auto& m) { m.sha256[10] = 'g'; }, none,
         Result::refused("bad checksum")},
        {"checksum empty", [](auto& m) { m.sha256.clear(); }, none,
         Result::refused("bad checksum")},
        {"checksum upper-case", none,
         [](auto& m) {
             // The letters change case after signing and the manifest still verifies, so the
             // signature does not depend on the checksum's letter case. The offered manifest keeps
             // the capitals.
             for (char& c : m.sha256) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
         }},

        // Builds against the running one and the skipped one.
        {"older build", none, none, Result::upToDate(), 50},
        {"same build", none, none, Result::upToDate(), 42},
        {"same build, user asked", none, none, Result::upToDate(), 42, kSystem, {}, Trigger::user},
        {"skipped build, automatic", none, none, Result::upToDate(), kRunningBuild, kSystem, 42},
        {"skipped build, user asked", none, none, {}, kRunningBuild, kSystem, 42, Trigger::user},
        {"newer than the skipped build", none, none, {}, kRunningBuild, kSystem, 41},
        {"newer skipped build, automatic", none, none, Result::upToDate(), kRunningBuild, kSystem,
         50},
        {"negative build", [](auto& m) { m.build = -1; }, none, Result::upToDate(), 0},

        // The system.
        {"system too old",
         none,
         none,
         {},
         kRunningBuild,
         {2, 31, 0},
         {},
         Trigger::automatic,
         Result::Kind::needsNewerSystem},
        {"system too old, user asked",
         none,
         none,
         {},
         kRunningBuild,
         {2, 35, 9},
         {},
         Trigger::user,
         Result::Kind::needsNewerSystem},
        {"system newer", none, none, {}, kRunningBuild, {3, 0, 0}},
        {"system too old but same build", none, none, Result::upToDate(), 42, {2, 0, 0}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateManifest m = sample();
        c.beforeSigning(m);
        // Has to come between the two edits: the first becomes part of what is signed, the second
        // does not.
        m = signer.signedManifest(m);
        c.afterSigning(m);
        const Result got = evaluate(m.encode(), c.running, c.system, key(), c.skipped, c.trigger);

        // Built from the manifest as sent, after the later edit, so a Result that dropped or
        // restored an unsigned field would not be equal.
        Result expected =
            c.offer == Result::Kind::available ? Result::available(m) : Result::needsNewerSystem(m);
        if (c.expected) {
            expected = *c.expected;
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(UpdateCheckEvaluate, RefusesAnUnreadableDocumentBeforeAnythingElse) {
    const UpdateManifest good = signer.signedManifest(sample());
    // The variants start from a well signed document, so the one change made to each is the only
    // reason for a refusal.
    const nlohmann::json doc = nlohmann::json::parse(good.encode());
    nlohmann::json noDate = doc;
    noDate.erase("date");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "<html>503</html>"},
        {"empty", ""},
        {"date missing", noDate.dump()},
        // A hostile server's nesting must not exhaust the stack.
        {"deeply nested", std::string(200000, '[') + std::string(200000, ']')},
    };
    nlohmann::json sizeText = doc;
    sizeText["size"] = "12345";
    cases.push_back({"size as a string", sizeText.dump()});
    nlohmann::json buildNull = doc;
    buildNull["build"] = nullptr;
    cases.push_back({"build null", buildNull.dump()});
    std::string buildFloat = doc.dump();
    // The edit is made in the text because the way the number is written is what counts: 42.0
    // equals 42 but is not an integer in JSON. The 10 is the length of "build":42 with its quotes,
    // and the search works because dump() puts no space after the colon.
    buildFloat.replace(buildFloat.find("\"build\":42"), 10, "\"build\":42.0");
    cases.push_back({"build as 42.0", buildFloat});
    std::string tooLarge = doc.dump();
    // Twenty nines are more than a 64-bit integer can hold, signed or unsigned.
    tooLarge.replace(tooLarge.find("\"build\":42"), 10, "\"build\":99999999999999999999");
    cases.push_back({"build too large", tooLarge});

    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(evaluate(text, kRunningBuild, kSystem, key(), {}, Trigger::user),
                  Result::refused("unreadable"));
    }

    // An unknown key is ignored: the signature still verifies and the Result equals the one for
    // the manifest without the key.
    nlohmann::json extra = doc;
    extra["channel"] = "beta";
    EXPECT_EQ(evaluate(extra.dump(), kRunningBuild, kSystem, key(), {}, Trigger::automatic),
              Result::available(good));
}

// Equality takes in the notes too, although the signature does not cover them. The table test
// above relies on this to notice a changed payload.
TEST(UpdateCheckResult, EqualOnlyWithTheSameCaseAndPayload) {
    UpdateManifest other = sample();
    other.notes = "other";
    EXPECT_EQ(Result::available(sample()), Result::available(sample()));
    EXPECT_NE(Result::available(sample()), Result::available(other));
    EXPECT_NE(Result::available(sample()), Result::needsNewerSystem(sample()));
    EXPECT_NE(Result::refused("not https"), Result::refused("bad checksum"));
    EXPECT_EQ(Result::upToDate(), Result::upToDate());
    EXPECT_EQ(Result::refused("bad signature").text(), "refused(bad signature)");
    EXPECT_EQ(Result::upToDate().text(), "upToDate");
    EXPECT_EQ(Result::available(sample()).text(), "available(1.4, build 42)");
}

// The minimum is split at its dots, empty pieces are dropped, and the first three are read as
// numbers, with 0 for a missing or unreadable one. The numbers are then compared from left to
// right, so 2.100 is above 2.36 and 3 is above 2.99.99.
TEST(UpdateCheckSystem, ComparesDottedVersionsByThreeNumbers) {
    struct Case {
        std::string_view minimum;
        SystemVersion system;
        bool met;
    };
    const Case cases[] = {
        {"14.0", {14, 0, 0}, true},
        {"14.1", {14, 0, 5}, false},
        {"15", {14, 7, 0}, false},
        {"", {0, 0, 0}, true},
        {"14.x", {14, 0, 0}, true},
        {"14.x", {13, 9, 9}, false},
        {"14..1", {14, 1, 0}, true}, // empty piece dropped: 14.1
        {"14..1", {14, 0, 9}, false},
        {"13.5.2.9", {13, 5, 2}, true}, // fourth piece ignored
        {"2.36", {2, 36, 0}, true},
        {"2.36", {2, 35, 99}, false},
        {"2.36", {2, 100, 0}, true}, // numbers, not text
        {"2.4", {2, 36, 0}, true},
        {"+2.36", {2, 36, 0}, true},
        {"-1", {0, 0, 0}, true},
        {"+-2", {0, 0, 0}, true},                    // not a number: 0
        {"2.36a", {2, 0, 0}, true},                  // not a number: 0
        {" 2.36", {2, 36, 0}, true},                 // " 2" is not a number: 0.36
        {"99999999999999999999.1", {0, 1, 0}, true}, // too large: 0
        {".", {0, 0, 0}, true},
        {"3", {2, 99, 99}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.minimum));
        EXPECT_EQ(systemAtLeast(c.minimum, c.system), c.met);
    }
}

TEST(UpdateCheckSystem, RunningSystemIsTheCLibraryVersion) {
    char text[64] = {};
    // confstr returns the length it needs, or 0 when the value is unknown; the text has the form
    // "glibc 2.36".
    ASSERT_GT(confstr(_CS_GNU_LIBC_VERSION, text, sizeof text), 0u);
    long long major = -1, minor = -1;
    // sscanf returns how many numbers it filled in, so 2 means that both were found and neither is
    // still -1.
    ASSERT_EQ(std::sscanf(text, "glibc %lld.%lld", &major, &minor), 2) << text;
    const SystemVersion running = runningSystem();
    EXPECT_EQ(running.majorNumber, major);
    EXPECT_EQ(running.minorNumber, minor);
}

class UpdateCheckFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, which is why it gets the string's own writable
        // buffer; afterwards the pattern holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "oblet-update-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before a caller hashes it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The system's own tool, as an independent reference.
    std::string sha256sum(const std::filesystem::path& path) {
        // The path stands in single quotes for the shell, so a file name given to this helper must
        // not contain one.
        const std::string command = "sha256sum '" + path.string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        char out[65] = {};
        // The tool prints the digest first and the file name after it, so the first 64 characters
        // are the whole digest. If the tool cannot be started, the result is empty and the
        // caller's comparison fails.
        const std::size_t n = pipe ? std::fread(out, 1, 64, pipe) : 0;
        if (pipe) {
            pclose(pipe);
        }
        return std::string(out, n);
    }

    std::filesystem::path dir;
};

TEST_F(UpdateCheckFile, HashesFilesOfAnySizeAsLowerCaseHex) {
    // An empty file is not an error: it has the well-known digest of no bytes at all.
    EXPECT_EQ(sha256(write("empty", "")).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(write("abc", "abc")).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::size_t mib = 1 << 20;
    // Sizes just below, at and just above 1 MiB, and one of 3158073 bytes, would show bytes lost
    // or repeated where a reader goes from one block to the next.
    for (const std::size_t size : {mib - 1, mib, mib + 1, 3 * mib + 12345}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Without i / 7 the pattern would repeat after 256 bytes and blocks of 1 MiB would
            // look alike. With it byte 0 is 0 and byte 1048576 is 36, so blocks read in the wrong
            // order change the digest.
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        }
        const auto path = write("file-" + std::to_string(size), bytes);
        const auto digest = sha256(path);
        ASSERT_TRUE(digest.ok());
        EXPECT_EQ(digest.value(), sha256sum(path));
    }
}

TEST_F(UpdateCheckFile, ReportsFilesThatCannotBeRead) {
    const auto missing = sha256(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // Linux lets a folder be opened for reading and fails only the read, so this error is missed
    // if the open alone is checked.
    const auto folder = sha256(dir);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST_F(UpdateCheckFile, FileMatchesComparesWithTheManifestChecksumInAnyCase) {
    const auto path = write("update.zip", "abc");
    UpdateManifest m = sample();
    m.sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    EXPECT_TRUE(fileMatches(path, m));
    // One changed digit is enough: the value now starts with C instead of B, while the file is the
    // same.
    m.sha256[0] = 'C';
    EXPECT_FALSE(fileMatches(path, m));
    m.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // A file that cannot be read counts as no match, even though the checksum itself is well
    // formed.
    EXPECT_FALSE(fileMatches(dir / "gone.zip", m));
    EXPECT_FALSE(fileMatches(write("other.zip", "abd"), m));
}

} // namespace
} // namespace oblet::UpdateCheck
