// Hexadecimal digits: reading one, and writing a value with a fixed number of digits.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { lower, upper };

// Appends the lowest `digits` hexadecimal digits of `value`, most significant first.
inline void appendHex(std::string& out, std::uint32_t value, int digits, HexCase letters = HexCase::lower) {
  const char* alphabet = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(alphabet[(value >> shift) & 0xF]);
}

}  // namespace common
