/*
 * Checks the digests computed from files and from a caller's read callback, and the comparison of
 * pasted text with them. The callback fills a buffer and returns the number of bytes, zero at the
 * end, or nullopt on a read error, which must surface as a failure with its kind and message. File
 * digests are held against known values and against the callback's result for the same bytes.
 */
#include "ObletCore/download/Checksum.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace oblet {
namespace {

using test::TempDir;

// Digests published for these inputs (RFC 1321 test suite, FIPS 180-2 examples).
TEST(ChecksumTest, MatchesPublishedDigests) {
    struct Case {
        std::string content;
        const char* md5;
        const char* sha256;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        auto result = Checksum::ofFile(dir.write("f.bin", c.content));
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->md5, c.md5);
        EXPECT_EQ(result->sha256, c.sha256);
    }
}

TEST(ChecksumTest, ReadsAFileInChunksOfOneMebibyte) {
    TempDir dir;
    // Three full chunks and one byte more, so that the last read is a short one.
    std::string content(3 * Checksum::kChunk + 1, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The i / 4096 term shifts the pattern from one 4096-byte block to the next: byte 0 is 0,
        // byte 1 is 7, and byte 4096 is 1 rather than 0 again.
        content[i] = static_cast<char>(i * 7 + i / 4096);
    }
    auto file = dir.write("big.bin", content);
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<size_t> chunks;
    auto counted = Checksum::digest([&](char* buffer, size_t capacity) -> std::optional<size_t> {
        size_t filled = 0;
        // A single read may return less than was asked for. Filling the buffer up to its capacity
        // or the end of the file makes the recorded sizes show what digest asked for, not how the
        // system split the reads.
        while (filled < capacity) {
            ssize_t n = ::read(fd, buffer + filled, capacity - filled);
            if (n <= 0) {
                break;
            }
            filled += static_cast<size_t>(n);
        }
        // The final call finds nothing left and returns 0 to signal the end; it is left out so
        // that the list holds only chunks with data.
        if (filled > 0) {
            chunks.push_back(filled);
        }
        EXPECT_LE(capacity, Checksum::kChunk);
        return filled;
    });
    ::close(fd);
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(chunks,
              (std::vector<size_t>{Checksum::kChunk, Checksum::kChunk, Checksum::kChunk, 1}));

    auto whole = Checksum::ofFile(file);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->md5, counted->md5);
    EXPECT_EQ(whole->sha256, counted->sha256);
}

TEST(ChecksumTest, ReadErrorPartWayGivesAnErrorNotAPartialDigest) {
    int calls = 0;
    auto result = Checksum::digest([&](char* buffer, size_t capacity) -> std::optional<size_t> {
        // Two full buffers go through before the third call fails, so some data has been hashed by
        // the time the error comes.
        if (++calls > 2) {
            // The failure's message is expected to carry the system's text for this code, so errno
            // has to be set before nullopt is returned.
            errno = EIO;
            return std::nullopt;
        }
        std::fill(buffer, buffer + capacity, 'x');
        return capacity;
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Checksum::Failure::Kind::readFailed);
    EXPECT_NE(result.error().message.find("Input/output error"), std::string::npos)
        << result.error().message;
}

TEST(ChecksumTest, RealReadErrorAndMissingFileAreFailures) {
    TempDir dir;
    // A folder opens for reading but every read fails (EISDIR).
    auto folder = Checksum::ofFile(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, Checksum::Failure::Kind::readFailed);

    // Here the open itself fails, which is reported as a different kind from a file that opens but
    // can't be read.
    auto missing = Checksum::ofFile(dir.path() / "gone.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Checksum::Failure::Kind::cannotOpen);
}

TEST(ChecksumTest, ComparesPastedTextByItsHexDigits) {
    const Checksum::Digests abc{"900150983cd24fb0d6963f7d28e17f72",
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    struct Case {
        std::string pasted;
        bool matched;
    };
    // Labels leave hex digits of their own: "sha256: " adds "a256" in front of the digest and "MD5
    // (file) = " adds "d5fe", so a digest has to be found within the digits rather than equal
    // them. It must be there whole: half a SHA-256 is as long as an MD5 and still fails. "no
    // digits here!" isn't empty either, as it leaves "dee".
    const std::vector<Case> cases = {
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"sha256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
        {"ba78 16bf 8f01 cfea 4141 40de 5dae 2223 b003 61a3 9617 7a9c b410 ff61 f200 15ad", true},
        {"MD5 (file) = 900150983cd24fb0d6963f7d28e17f72\n", true},
        {"90:01:50:98:3c:d2:4f:b0:d6:96:3f:7d:28:e1:7f:72", true},
        {"ba7816bf8f01cfea414140de5dae2223", false}, // half of the SHA-256
        {"no digits here!", false},
        {"", false},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        EXPECT_EQ(Checksum::matches(c.pasted, abc), c.matched);
    }
    EXPECT_EQ(Checksum::hexDigits("Sha256: AB-cd ef:9 xyz"), "a256abcdef9");
    EXPECT_EQ(Checksum::verdict(true), "✓ The checksum matches");
    EXPECT_EQ(Checksum::verdict(false), "✗ The checksum doesn't match");
}

} // namespace
} // namespace oblet
