#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Deterministic bytes for generated test bodies: the byte at any offset follows from
// (seed, offset) alone, so a server can stream hundreds of MiB without holding them and
// a test can check any range of a download without keeping a copy.
namespace oblet::test::Pattern {

// Mixes each 8-byte word index with the seed, so a range shifted by any amount (or
// served from another seed) differs within its first few bytes.
std::uint8_t byteAt(std::uint64_t seed, std::uint64_t offset);

// Fills `out` with the bytes starting at `offset`.
void fill(std::uint64_t seed, std::uint64_t offset, std::span<char> out);

// The `length` bytes starting at `offset`.
std::string bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);

} // namespace oblet::test::Pattern
