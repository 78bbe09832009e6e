/*
 * Judges a fetched update manifest against the running build and checks a downloaded file against
 * the manifest's hash. evaluate() decodes the manifest, then tests signature, address and checksum
 * form before it compares build numbers and system versions, and the first failing test settles
 * the outcome. Versions go through parseDotted, for the running system as well as for the required
 * minimum, so both sides follow the same rules. fileMatches() is a separate step for when the
 * archive is on disk, and relies on sha256().
 */
#include "ObletCore/update/UpdateCheck.h"

#include "ObletCore/base/OpenSsl.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <curl/curl.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace oblet::UpdateCheck {

namespace {

// A piece of a dotted version: optional sign, then digits only; anything else,
// including a number beyond 64 bits, is 0.
std::int64_t versionPiece(std::string_view piece) {
    // from_chars reads a minus sign but not a plus, so the plus is dropped by hand. A second sign
    // is refused here, or "+-5" would pass as -5.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
            return 0;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Digits must fill the whole piece: "36" gives 36, but "36rc" stops early and gives 0.
    if (error != std::errc() || end != piece.data() + piece.size() || piece.empty()) {
        return 0;
    }
    return value;
}

SystemVersion parseDotted(std::string_view text) {
    std::array<std::int64_t, 3> numbers{};
    std::size_t count = 0;
    while (count < numbers.size()) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        // An empty piece takes up no place: "2..36" gives 2.36.0, not 2.0.36.
        if (!piece.empty()) {
            numbers[count++] = versionPiece(piece);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// RFC 3986 section 3: "https", then "//" and an authority whose host is not empty.
// The scheme is compared as written. libcurl, which later fetches the archive,
// must also accept the address; it alone would read "https:///x" as host "x".
bool isHttpsWithHost(const std::string& url) {
    constexpr std::string_view kPrefix = "https://";
    if (url.rfind(kPrefix, 0) != 0) {
        return false;
    }
    std::string_view authority = std::string_view(url).substr(kPrefix.size());
    // The authority ends at the first slash, question mark or hash, or at the end of the text when
    // none follows.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.empty() || authority.front() == ':') {
        return false;
    }
    std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    // libcurl allocates this string, so it must go back through curl_free once its first character
    // has been looked at.
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
        return false;
    }
    const bool hasHost = host[0] != '\0';
    curl_free(host);
    return hasHost;
}

// Both letter cases pass, which is why fileMatches() lowers the manifest's text before comparing.
bool isChecksumForm(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// Works on the ASCII letters alone, so the result doesn't depend on the locale.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr std::size_t kChunkSize = 1 << 20; // bytes

} // namespace

SystemVersion runningSystem() {
    return parseDotted(gnu_get_libc_version());
}

std::string Result::text() const {
    switch (resultKind) {
    case Kind::available:
        return "available(" + resultManifest.version + ", build " +
               std::to_string(resultManifest.build) + ")";
    case Kind::needsNewerSystem:
        return "needsNewerSystem(" + resultManifest.version + ", build " +
               std::to_string(resultManifest.build) + ", minimum " + resultManifest.minimumSystem +
               ")";
    case Kind::refused:
        return "refused(" + refusal + ")";
    case Kind::upToDate:
        return "upToDate";
    }
    return {};
}

Result evaluate(std::string_view data, std::int64_t currentBuild, SystemVersion system,
                const Ed25519PublicKey& publicKey, std::optional<std::int64_t> skipped,
                Trigger trigger) {
    const auto manifest = UpdateManifest::decode(data);
    if (!manifest) {
        return Result::refused(std::string(kUnreadable));
    }
    // The signature first: a tampered manifest is "bad signature" whatever else is wrong.
    if (!manifest->verify(publicKey)) {
        return Result::refused(std::string(kBadSignature));
    }
    if (!isHttpsWithHost(manifest->url)) {
        return Result::refused(std::string(kNotHttps));
    }
    if (!isChecksumForm(manifest->sha256)) {
        return Result::refused(std::string(kBadChecksum));
    }
    const bool newer = manifest->build > currentBuild;
    // With build 100 running and 105 skipped, an automatic check stays silent about 105 but offers
    // 106, while a check by the user offers 105 too. A skipped build also gives upToDate when it
    // would need a newer system.
    const bool offered = trigger == Trigger::user || !skipped || manifest->build > *skipped;
    if (newer && offered) {
        if (systemAtLeast(manifest->minimumSystem, system)) {
            return Result::available(*manifest);
        }
        return Result::needsNewerSystem(*manifest);
    }
    return Result::upToDate();
}

bool systemAtLeast(std::string_view minimum, SystemVersion system) {
    // The defaulted comparison goes by major, then minor, then patch number, so 2.36 is above 2.9,
    // which a comparison as text would get wrong.
    return system >= parseDotted(minimum);
}

// The return type needs its namespace: inside UpdateCheck a bare Result is the class that
// evaluate() returns. Failures of the digest calls themselves are reported as not_enough_memory,
// while open and read pass on errno.
oblet::Result<std::string, std::error_code> sha256(const std::filesystem::path& file) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::error_code(errno, std::generic_category());
    }
    // Closed on every path; an error from closing a file only read changes nothing.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    OpenSsl::keepUntilExit();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    std::vector<unsigned char> chunk(kChunkSize);
    while (true) {
        // A read may return fewer bytes than asked, so only n bytes are hashed; 0 marks the end of
        // the file.
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The error code is built before the closer runs, so closing can't overwrite errno
            // first.
            return std::error_code(errno, std::generic_category());
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then low: the byte 0xAF becomes "af". The 32 bytes of a SHA-256 thus
        // give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool fileMatches(const std::filesystem::path& file, const UpdateManifest& manifest) {
    // An unreadable file has no digest to compare and so counts as not matching.
    const auto digest = sha256(file);
    return digest.ok() && digest.value() == lowerAscii(manifest.sha256);
}

} // namespace oblet::UpdateCheck
