#include "tests/support/Pattern.h"

#include <bit>
#include <cstring>

namespace oblet::test::Pattern {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// splitmix64's finaliser: cheap, and every input bit reaches every output bit.
std::uint64_t word(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t z = index ^ (seed * kGolden) ^ 0x5851F42D4C957F2Dull;
    z += kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Little-endian byte order of a word, independent of the host's.
void storeWord(std::uint64_t value, char* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);
    } else {
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<char>(value >> (8 * i));
        }
    }
}

} // namespace

std::uint8_t byteAt(std::uint64_t seed, std::uint64_t offset) {
    return static_cast<std::uint8_t>(word(seed, offset / 8) >> (8 * (offset % 8)));
}

void fill(std::uint64_t seed, std::uint64_t offset, std::span<char> out) {
    std::size_t done = 0;
    // Head up to a word boundary, then whole words, then the tail.
    while (done < out.size() && (offset + done) % 8 != 0) {
        out[done] = static_cast<char>(byteAt(seed, offset + done));
        ++done;
    }
    std::uint64_t index = (offset + done) / 8;
    while (out.size() - done >= 8) {
        storeWord(word(seed, index++), out.data() + done);
        done += 8;
    }
    while (done < out.size()) {
        out[done] = static_cast<char>(byteAt(seed, offset + done));
        ++done;
    }
}

std::string bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    Pattern::fill(seed, offset, out);
    return out;
}

} // namespace oblet::test::Pattern
