/*
 * Decrypts whole media segments with AES-128-CBC and remembers the keys it has obtained. On a miss
 * in the key map, decrypt takes the key from a data URL or through the fetch callback, then passes
 * it with the IV from ivFor to aes128Cbc. The static helpers hold no state; decrypt changes the
 * map and the counter without a lock, so calls must not overlap.
 */
#include "ObletCore/hls/HlsKeys.h"

#include "ObletCore/base/OpenSsl.h"
#include "ObletCore/update/Base64.h"

#include <memory>

#include <openssl/evp.h>

namespace oblet {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

std::optional<std::string> HlsKeys::dataUrlBytes(std::string_view url) {
    const std::size_t comma = url.find(',');
    const std::string_view payload =
        comma == std::string_view::npos ? url.substr(url.empty() ? 0 : 1) : url.substr(comma + 1);
    if (url.find(";base64,") == std::string_view::npos) {
        return std::string(payload);
    }
    const auto bytes = Base64::decode(payload);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

M3u8::Iv HlsKeys::ivFor(const M3u8::Key& key, std::int64_t sequence) {
    if (key.iv) {
        return *key.iv;
    }
    M3u8::Iv iv{};
    auto number = static_cast<std::uint64_t>(sequence);
    // Fills bytes 15 down to 8, lowest byte last: sequence 258 (0x0102) gives iv[15] = 2 and
    // iv[14] = 1.
    for (int i = 15; i >= 8; --i) {
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number & 0xFF);
        number >>= 8;
    }
    return iv;
}

std::optional<std::string> HlsKeys::aes128Cbc(std::string_view data, const M3u8::Iv& key,
                                              const M3u8::Iv& iv) {
    // EVP takes the length as an int, so larger input is refused before the cast below.
    if (data.empty() || data.size() % 16 != 0 || data.size() > INT32_MAX - 16) {
        return std::nullopt;
    }
    OpenSsl::keepUntilExit();
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
        return std::nullopt;
    }
    // OpenSSL may write up to one block more than it is given. For 32 bytes holding 20 plain ones,
    // the update writes 16, the final call checks the padding and writes 4, and the string shrinks
    // to 20.
    std::string out(data.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptUpdate(ctx.get(), buffer, &written,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), buffer + written, &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

Result<std::string, JobError> HlsKeys::decrypt(std::string_view data, const M3u8::Key& key,
                                               std::int64_t sequence) {
    if (!key.uri) {
        return JobError::failed("Missing key");
    }
    const std::string& uri = *key.uri;
    auto cached = keys.find(uri);
    if (cached == keys.end()) {
        std::string bytes;
        if (M3u8::scheme(uri) == "data") {
            bytes = dataUrlBytes(uri).value_or(std::string());
        } else {
            // Counted before the call, so a failed fetch counts too.
            ++fetchCount;
            auto body = fetch(uri);
            if (!body) {
                return body.error();
            }
            bytes = std::move(body.value());
        }
        // A malformed data URL arrives here as an empty string and fails as well. Nothing is
        // stored on failure, so the next call with this URI tries again.
        if (bytes.size() != 16) {
            return JobError::failed("This video's key isn't usable");
        }
        M3u8::Iv value{};
        std::copy(bytes.begin(), bytes.end(), value.begin());
        cached = keys.emplace(uri, value).first;
    }
    auto plain = aes128Cbc(data, cached->second, ivFor(key, sequence));
    if (!plain) {
        return JobError::failed("Couldn't decrypt the video");
    }
    return std::move(*plain);
}

} // namespace oblet
