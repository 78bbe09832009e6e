// OpenSSL must stay usable while the process exits: worker threads may still hash,
// decrypt or fetch after the first exit handlers ran, and a crash there would lose what
// the later ones save.
#include "ObletCore/download/Checksum.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/hls/HlsKeys.h"
#include "ObletCore/update/Ed25519Key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace oblet {
namespace {

std::string sha256Of(const std::string& text) {
    bool given = false;
    auto digests = Checksum::digest([&](char* buffer, std::size_t capacity) {
        const std::size_t count = given ? 0 : std::min(capacity, text.size());
        std::memcpy(buffer, text.data(), count);
        given = true;
        return std::optional<std::size_t>(count);
    });
    return digests ? digests.value().sha256 : std::string();
}

// Runs after OpenSSL's own exit handler would have: it was registered before OpenSSL
// was first used.
void hashAtExit() {
    const bool right =
        sha256Of("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    _exit(right ? 0 : 3);
}

void hash() {
    sha256Of("first");
}

void fetch() {
    HttpRequest request;
    request.url = "http://127.0.0.1:1/"; // refused: libcurl starts all the same
    (void)HttpFetch::get(request, {}, [](std::string_view) { return true; });
}

void decrypt() {
    const M3u8::Iv key{}, iv{};
    (void)HlsKeys::aes128Cbc(std::string(16, 'x'), key, iv);
}

void sign() {
    const std::uint8_t message[] = {1, 2, 3};
    (void)Ed25519PrivateKey::fromSeed({}).sign(message);
}

struct FirstUse {
    const char* name;
    void (*use)();
};

TEST(OpenSslTest, StaysUsableInExitHandlersWhateverUsedItFirst) {
    // Each case in a fresh process, whatever ran before in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FirstUse cases[] = {
        {"a checksum", hash},
        {"a fetch through libcurl", fetch},
        {"an AES decryption", decrypt},
        {"an Ed25519 signature", sign},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                std::atexit(hashAtExit);
                c.use();
                std::exit(1);
            },
            testing::ExitedWithCode(0), "")
            << "first used by " << c.name;
    }
}

} // namespace
} // namespace oblet
