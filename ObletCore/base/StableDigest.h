#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace oblet::StableDigest {

// FNV-1a (64 bits) of the texts, each ended by `separator`, as 16 hex digits: the same
// in every run and build, unlike std::hash, so it may name stored things.
template <typename Texts> std::string fnv1a(const Texts& texts, char separator) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 0x100000001b3ULL; };
    for (std::string_view text : texts) {
        for (char c : text) {
            mix(static_cast<unsigned char>(c));
        }
        mix(static_cast<unsigned char>(separator));
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

} // namespace oblet::StableDigest
