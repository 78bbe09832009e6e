// Worker threads may still fetch, hash, remux or name files while the process exits
// (a favicon, an update check or a long remux at quit): what they use must stay usable
// after the first exit handlers ran, or a crash there loses what the later ones save.
#include "ObletCore/download/Checksum.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/hls/HlsKeys.h"
#include "ObletCore/hls/LibAv.h"
#include "ObletCore/update/Ed25519Key.h"

#include <gtest/gtest.h>

#include <cerrno>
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

bool hashes() {
    return sha256Of("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

bool libAvAnswers() {
    const LibAv* av = libAv();
    char text[128] = "";
    return av && av->av_strerror(AVERROR(ENOENT), text, sizeof text) == 0 && text[0] != '\0';
}

bool droppedHeadersKnown() {
    return Http::dropped().count("range") == 1 && Http::dropped().count("accept") == 0;
}

bool linkNamesKnown() {
    return FileName::isLinkName("download.php") && !FileName::isLinkName("holiday.mp4");
}

bool mimeTypesKnown() {
    return FileName::preferredExtension("video/mp4") == "mp4";
}

// Exits with 0 when `check` passes. Registered before the first use, it runs after the
// exit handlers that use registered.
template <bool (*check)()> void checkAtExit() {
    _exit(check() ? 0 : 3);
}

struct Case {
    const char* name;
    void (*firstUse)();
    void (*atExit)();
};

void expectUsableAtExit(const Case& c) {
    EXPECT_EXIT(
        {
            std::atexit(c.atExit);
            c.firstUse();
            std::exit(1);
        },
        testing::ExitedWithCode(0), "")
        << c.name;
}

TEST(ExitHandlersTest, OpenSslStaysUsableWhateverUsedItFirst) {
    // Each case in a fresh process, whatever ran before in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case cases[] = {
        {"first used by a checksum", [] { sha256Of("first"); }, checkAtExit<hashes>},
        {"first used by a fetch through libcurl",
         [] {
             HttpRequest request;
             request.url = "http://127.0.0.1:1/"; // refused: libcurl starts all the same
             (void)HttpFetch::get(request, {}, [](std::string_view) { return true; });
         },
         checkAtExit<hashes>},
        {"first used by an AES decryption",
         [] { (void)HlsKeys::aes128Cbc(std::string(16, 'x'), M3u8::Iv{}, M3u8::Iv{}); },
         checkAtExit<hashes>},
        {"first used by an Ed25519 signature",
         [] {
             const std::uint8_t message[] = {1, 2, 3};
             (void)Ed25519PrivateKey::fromSeed({}).sign(message);
         },
         checkAtExit<hashes>},
    };
    for (const auto& c : cases) {
        expectUsableAtExit(c);
    }
}

// Under AddressSanitizer a table freed at exit is a failure even where the freed memory
// still reads right.
TEST(ExitHandlersTest, TablesAndLibrariesOfWorkerThreadsOutliveTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case cases[] = {
        {"the libav functions", [] { (void)libAv(); }, checkAtExit<libAvAnswers>},
        {"the headers never forwarded", [] { (void)Http::dropped(); },
         checkAtExit<droppedHeadersKnown>},
        {"the names that stand for a link", [] { (void)FileName::isLinkName("x"); },
         checkAtExit<linkNamesKnown>},
        {"the MIME types", [] { (void)FileName::preferredExtension("text/plain"); },
         checkAtExit<mimeTypesKnown>},
    };
    for (const auto& c : cases) {
        expectUsableAtExit(c);
    }
}

} // namespace
} // namespace oblet
