// Text helpers shared by every module: UTF-8 decoding, Unicode trimming, lists, case mapping and quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether every byte of `s` is ASCII (below 0x80).
bool isAscii(std::string_view s);

// `s` with its ASCII capitals in lower case, every other byte as it is.
std::string asciiLowerCopy(std::string_view s);

// Whether `a` and `b` are the same bytes but for the letter case of ASCII letters.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// One decoded character. An invalid byte decodes as U+FFFD with length 1 and valid == false.
struct Rune {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

// Decodes the character that starts at `pos` (which must be < s.size()).
Rune decodeRune(std::string_view s, std::size_t pos);

void appendUtf8(std::string& out, char32_t codePoint);

// True for the characters that Unicode calls white space.
bool isUnicodeSpace(char32_t codePoint);

// Removes leading and trailing Unicode white space; invalid bytes are never white space.
std::string_view trimSpace(std::string_view s);

// Removes every leading and trailing byte that is one of `bytes`.
std::string_view trimBytes(std::string_view s, std::string_view bytes);

// Removes every trailing byte that is one of `bytes`.
std::string_view trimTrailingBytes(std::string_view s, std::string_view bytes);

// `digits` without its leading zeros, one "0" kept when it is nothing but zeros ("007" is "7", "00" is "0").
constexpr std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The lists of header fields and variables ("gzip, br", "/etc/ssl:/opt/ssl"): an item is the text between
// two `separator`s, as written, blanks kept, and an empty item is one ("" holds one, "a,,b" three).

// Whether `test` holds for some item of `list`, tried in order up to the first for which it does.
template <class Test>
bool anyListItem(std::string_view list, char separator, Test&& test) {
  for (;;) {
    const std::size_t end = list.find(separator);
    if (test(list.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end + 1);
  }
}

// Whether `test` holds for every item of `list`, tried in order up to the first for which it does not.
template <class Test>
bool allListItems(std::string_view list, char separator, Test&& test) {
  return !anyListItem(list, separator, [&test](std::string_view item) { return !test(item); });
}

// Maps each character to its simple upper case, one character to one; invalid bytes become U+FFFD.
// Text outside ASCII is mapped by ICU, loaded then; an error when it cannot be loaded.
Result<std::string> toUpperSimple(std::string_view s);

// Maps each character to its simple case folding; invalid bytes become U+FFFD. Text outside ASCII
// is folded by ICU, as for toUpperSimple.
Result<std::string> foldCaseSimple(std::string_view s);

// Quotes `s` in double quotes with Go-style escapes (the "%q" of messages). ICU tells which characters
// outside ASCII are printable; if it cannot be loaded, all of them are escaped.
std::string quote(std::string_view s);

}  // namespace common
