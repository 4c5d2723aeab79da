// Looking at eight bytes at once for the bytes that end a plain run of string text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json::scan {

using Word = std::uint64_t;

// The functions below are forced inline: the code is built for size, and a call for each of them would
// cost more than the work it does.

[[gnu::always_inline]] constexpr Word repeated(unsigned char byte) { return 0x0101010101010101ULL * byte; }
constexpr Word highBits = repeated(0x80);
constexpr Word lowBits = repeated(0x7F);

// The high bit of each byte of `word` that equals `byte`. Exact in every byte: no carry crosses
// from one byte into the next, since (x & 0x7F) + 0x7F never passes 0xFF.
[[gnu::always_inline]] constexpr Word equalTo(Word word, unsigned char byte) {
  const Word x = word ^ repeated(byte);
  return ~(((x & lowBits) + lowBits) | x) & highBits;
}

// The high bit of each byte of `word` that is below 0x20 or at 0x80 and above (exact as above).
[[gnu::always_inline]] constexpr Word controlOrHigh(Word word) {
  return (~((word & lowBits) + repeated(0x60)) | word) & highBits;
}

[[gnu::always_inline]] inline Word load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The offset of the first byte (in memory order) that `marks` marks; `marks` is not zero.
[[gnu::always_inline]] inline std::size_t firstMarked(Word marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

// The position of the first byte at or after `pos` for which `marked(word)` sets the high bit of
// its byte and `stops(byte)` is true (the same set, one byte at a time), or the size of `text`.
template <class Marks, class Stops>
std::size_t findStop(std::string_view text, std::size_t pos, Marks marked, Stops stops) {
  const char* data = text.data();
  // Escapes and multi-byte characters often come in a row: the byte at `pos` is looked at first.
  if (pos < text.size() && stops(static_cast<unsigned char>(data[pos]))) return pos;
  for (; pos + sizeof(Word) <= text.size(); pos += sizeof(Word)) {
    if (const Word marks = marked(load(data + pos)); marks != 0) return pos + firstMarked(marks);
  }
  while (pos < text.size() && !stops(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}

}  // namespace json::scan
