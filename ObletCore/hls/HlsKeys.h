#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/JobError.h"
#include "ObletCore/hls/M3u8.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// AES-128 keys of one stream job and the decryption of whole segments with them
// (RFC 8216 section 5.2: AES-128-CBC, PKCS#7 padding). Keys are fetched once per
// URL and kept for the job's life. Bytes travel as std::string. Used by one thread.
class HlsKeys final {
public:
    // Fetches a key URL's body (http or https); JobError::cancelled() when stopped.
    using Fetch = std::function<Result<std::string, JobError>(const std::string& url)>;

    explicit HlsKeys(Fetch fetch) : fetch(std::move(fetch)) {}

    // The plain bytes of `data`, encrypted under `key`; `sequence` is the media
    // sequence number that stands in for a missing IV.
    Result<std::string, JobError> decrypt(std::string_view data, const M3u8::Key& key,
                                          std::int64_t sequence);

    // How many key bodies were fetched over the network so far.
    int fetches() const { return fetchCount; }

    // The payload of a "data:" URL: strict Base64 (RFC 4648) after ";base64,", else
    // the text after the first "," as it stands. None when the Base64 is malformed.
    static std::optional<std::string> dataUrlBytes(std::string_view url);

    // The key's IV, or 8 zero bytes then the sequence number as an unsigned 64-bit
    // big-endian integer (a negative number is taken as its two's complement).
    static M3u8::Iv ivFor(const M3u8::Key& key, std::int64_t sequence);

    // AES-128-CBC decryption with PKCS#7 padding removed; none when the cipher fails
    // (bad padding, input not a whole number of blocks, empty input).
    static std::optional<std::string> aes128Cbc(std::string_view data, const M3u8::Iv& key,
                                                const M3u8::Iv& iv);

private:
    Fetch fetch;
    std::map<std::string, M3u8::Iv> keys; // by key URL; only 16-byte keys
    int fetchCount = 0;
};

} // namespace oblet
