/*
 * Computes MD5 and SHA-256 in one pass over the data and compares them with text the user pasted.
 * ofFile wraps an open descriptor in a Reader and hands it to digest, which pulls chunks until a
 * count of 0, feeds both contexts and turns the results into hexadecimal text. Failures travel
 * back as a Failure with its message instead of a partial digest. matches reduces the pasted text
 * with hexDigits first, so both sides are compared as plain lower-case digits.
 */
#include "ObletCore/download/Checksum.h"

#include "ObletCore/base/OpenSsl.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace oblet::Checksum {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// An empty pointer stands for a failed allocation as well as a failed initialisation, so the
// caller has one check to make.
Context start(const EVP_MD* md) {
    Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        context.reset();
    }
    return context;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first, as checksums are usually written: the byte 0xaf gives "a", then "f".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

std::optional<std::string> finish(EVP_MD_CTX* context) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, out, &length) != 1) {
        return std::nullopt;
    }
    return hex(out, length);
}

Failure readFailure(int error) {
    return {Failure::Kind::readFailed,
            std::string("The file could not be read to the end: ") + std::strerror(error)};
}

} // namespace

Result<Digests, Failure> digest(const Reader& read) {
    OpenSsl::keepUntilExit();
    Context md5 = start(EVP_md5());
    Context sha256 = start(EVP_sha256());
    if (!md5 || !sha256) {
        return Failure{Failure::Kind::readFailed, "The checksum could not be computed."};
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        // Cleared before each call so that an error left by earlier code isn't reported as this
        // one's; a reader that fails without setting errno is reported as EIO.
        errno = 0;
        std::optional<std::size_t> count = read(buffer.data(), buffer.size());
        if (!count) {
            // A digest of the bytes before the failure would look like a real checksum.
            return readFailure(errno != 0 ? errno : EIO);
        }
        if (*count == 0) {
            break;
        }
        EVP_DigestUpdate(md5.get(), buffer.data(), *count);
        EVP_DigestUpdate(sha256.get(), buffer.data(), *count);
    }
    std::optional<std::string> md5Text = finish(md5.get());
    std::optional<std::string> sha256Text = finish(sha256.get());
    if (!md5Text || !sha256Text) {
        return Failure{Failure::Kind::readFailed, "The checksum could not be computed."};
    }
    return Digests{std::move(*md5Text), std::move(*sha256Text)};
}

Result<Digests, Failure> ofFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure{Failure::Kind::cannotOpen,
                       std::string("The file could not be opened: ") + std::strerror(errno)};
    }
    auto result = digest([fd](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        // Fill the whole chunk unless the file ends, so chunks are full-sized.
        std::size_t filled = 0;
        // A short read is not the end, only a read of 0 is. The last chunk may come back partly
        // filled; the next call then finds the end at once and returns 0, which stops the loop in
        // digest. An error part-way through a chunk discards what was already filled.
        while (filled < capacity) {
            ssize_t n = ::read(fd, buffer + filled, capacity - filled);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    });
    ::close(fd);
    return result;
}

std::string hexDigits(std::string_view pasted) {
    std::string digits;
    for (char c : pasted) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) {
            digits += lower;
        }
    }
    return digits;
}

bool matches(std::string_view pasted, const Digests& digests) {
    std::string digits = hexDigits(pasted);
    if (digits.empty()) {
        return false;
    }
    // Searched for rather than compared, because letters of a label can survive hexDigits: "MD5: "
    // leaves "d5" in front of the digest. The empty checks matter since find reports an empty
    // string as present in any text.
    return (!digests.md5.empty() && digits.find(digests.md5) != std::string::npos) ||
           (!digests.sha256.empty() && digits.find(digests.sha256) != std::string::npos);
}

std::string verdict(bool matched) {
    return matched ? "✓ The checksum matches" : "✗ The checksum doesn't match";
}

} // namespace oblet::Checksum
