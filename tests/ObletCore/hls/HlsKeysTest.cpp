/*
 * Checks how HlsKeys gets a key, picks an IV and decrypts AES-128-CBC segments. Each decryption
 * test encrypts a known text with OpenSSL, hands the result to the code under test and compares
 * what comes back. Keys come from data URLs or from an in-memory server that logs the URLs it is
 * asked for, so the tests can check both the plain text and how often a key was requested.
 * Failures are compared by their exact error.
 */
#include "ObletCore/hls/HlsKeys.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace oblet {
namespace {

// Encrypts with OpenSSL directly, so the test doesn't trust the code under test.
std::string encrypt(const std::string& plain, const M3u8::Iv& key, const M3u8::Iv& iv,
                    bool pad = true) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // Padding adds 1 to 16 bytes, so one extra block is the most the output can need.
    std::string out(plain.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // The final block goes right after the n bytes already written; the resize below then cuts the
    // buffer to the real length.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The text must not be longer than the array, as the copy checks no bounds. A shorter text leaves
// zeros at the end.
M3u8::Iv bytesOf(const std::string& text) {
    M3u8::Iv out{};
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

struct Server {
    std::map<std::string, std::string> bodies;
    std::vector<std::string> asked;
    // The returned function holds a pointer to this Server, so the Server must outlive the HlsKeys
    // that uses it. A URL is logged before the lookup, so failed requests count too.
    HlsKeys::Fetch fetch() {
        return [this](const std::string& url) -> Result<std::string, JobError> {
            asked.push_back(url);
            auto it = bodies.find(url);
            if (it == bodies.end()) {
                return JobError::failed("File not found (HTTP 404)");
            }
            return it->second;
        };
    }
};

M3u8::Key aesKey(std::string uri, std::optional<M3u8::Iv> iv = std::nullopt) {
    M3u8::Key key;
    key.method = "AES-128";
    key.uri = std::move(uri);
    key.iv = iv;
    return key;
}

TEST(HlsKeysTest, FetchesEachKeyUrlOnce) {
    const std::string k1 = "0123456789abcdef";
    const std::string k2 = "fedcba9876543210";
    Server server;
    server.bodies["https://h/k1"] = k1;
    server.bodies["https://h/k2"] = k2;
    HlsKeys keys(server.fetch());
    const std::string plain(1000, 'x');
    // Both segments share a key but not an IV: the key carries none, so each sequence number gives
    // its own. The second round must reuse the key without a second request.
    for (int sequence : {0, 1}) {
        auto out = keys.decrypt(encrypt(plain, bytesOf(k1), HlsKeys::ivFor({}, sequence)),
                                aesKey("https://h/k1"), sequence);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value(), plain);
    }
    auto third =
        keys.decrypt(encrypt(plain, bytesOf(k2), HlsKeys::ivFor({}, 2)), aesKey("https://h/k2"), 2);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(server.asked, (std::vector<std::string>{"https://h/k1", "https://h/k2"}));
    EXPECT_EQ(keys.fetches(), 2);
}

TEST(HlsKeysTest, DataKeysDecodeStrictly) {
    const std::string key = "0123456789abcdef";
    EXPECT_EQ(HlsKeys::dataUrlBytes("data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg=="), key);
    EXPECT_EQ(HlsKeys::dataUrlBytes("data:,0123456789abcdef"), key);
    // White space, a missing pad or stray bits are no Base64 of ours.
    EXPECT_EQ(HlsKeys::dataUrlBytes("data:text/plain;base64,MDEyMzQ1Njc4 OWFiY2RlZg=="),
              std::nullopt);
    EXPECT_EQ(HlsKeys::dataUrlBytes("data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg"), std::nullopt);

    // This server has no bodies, so a data URL sent to it would fail and also show up in the log.
    Server server;
    HlsKeys keys(server.fetch());
    const std::string plain = "segment bytes";
    auto out = keys.decrypt(encrypt(plain, bytesOf(key), HlsKeys::ivFor({}, 3)),
                            aesKey("data:,0123456789abcdef"), 3);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), plain);
    auto bad = keys.decrypt(encrypt(plain, bytesOf(key), HlsKeys::ivFor({}, 3)),
                            aesKey("data:text/plain;base64,MDEy%"), 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), JobError::failed("This video's key isn't usable"));
    EXPECT_TRUE(server.asked.empty());
}

TEST(HlsKeysTest, IvComesFromThePlaylistOrTheSequence) {
    M3u8::Iv expected{};
    // With no IV in the key, the sequence number is written big-endian into the last bytes: 258 =
    // 1 * 256 + 2, so byte 14 is 1 and byte 15 is 2.
    expected[14] = 0x01;
    expected[15] = 0x02;
    EXPECT_EQ(HlsKeys::ivFor({}, 258), expected);
    M3u8::Iv given{};
    given.fill(0xAB);
    EXPECT_EQ(HlsKeys::ivFor(aesKey("https://h/k", given), 258), given);
    EXPECT_EQ(HlsKeys::ivFor(aesKey("https://h/k", given), 9), given);
}

TEST(HlsKeysTest, FailuresCarryTheirTexts) {
    const std::string key = "0123456789abcdef";
    Server server;
    // 17 bytes, one more than an AES-128 key has.
    server.bodies["https://h/long"] = "0123456789abcdefX";
    server.bodies["https://h/good"] = key;
    server.bodies["https://h/other"] = "fedcba9876543210";
    HlsKeys keys(server.fetch());

    struct Case {
        std::string data;
        M3u8::Key key;
        std::string text;
    };
    M3u8::Key noUri;
    noUri.method = "AES-128";
    const std::string encrypted = encrypt("abc", bytesOf(key), HlsKeys::ivFor({}, 0));
    // One HlsKeys runs all the cases, so a failed case must not spoil the next. The 1000 bytes of
    // 'z' fail because CBC data must fill whole blocks: 62 * 16 = 992 leaves 8 over.
    for (const Case& c : std::vector<Case>{
             {encrypted, noUri, "Missing key"},
             {encrypted, aesKey("https://h/long"), "This video's key isn't usable"},
             {encrypted, aesKey("https://h/missing"), "File not found (HTTP 404)"},
             {std::string(1000, 'z'), aesKey("https://h/good"), "Couldn't decrypt the video"},
             {std::string(), aesKey("https://h/good"), "Couldn't decrypt the video"},
             // A wrong key leaves bad padding.
             {encrypted, aesKey("https://h/other"), "Couldn't decrypt the video"},
         }) {
        SCOPED_TRACE(c.text);
        auto out = keys.decrypt(c.data, c.key, 0);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), JobError::failed(c.text));
    }
    // The unusable key wasn't kept: asking again fetches again.
    (void)keys.decrypt(encrypted, aesKey("https://h/long"), 0);
    // One request came from the table above and one from the repeat.
    EXPECT_EQ(std::count(server.asked.begin(), server.asked.end(), "https://h/long"), 2);
}

TEST(HlsKeysTest, FullPaddingBlockLeavesSixteenBytes) {
    const M3u8::Iv key = bytesOf("0123456789abcdef");
    const std::string plain = "sixteen bytes!!!";
    const std::string cipher = encrypt(plain, key, M3u8::Iv{});
    // A text that already fills its block still gets padding, here a whole block of 16 bytes, so
    // 16 becomes 32. Decrypting has to drop that entire block.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(HlsKeys::aes128Cbc(cipher, key, M3u8::Iv{}), plain);
}

} // namespace
} // namespace oblet
