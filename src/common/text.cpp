// UTF-8 decoding, Unicode trimming, case mapping and quoting.
#include "common/text.h"

#include <algorithm>

#include "common/hex.h"
#include "common/icu_library.h"

namespace common {

namespace {

// For a character outside ASCII. Without ICU nothing outside ASCII counts as printable, so that quoting
// escapes it: the text stays exact, only less readable.
bool isPrintable(char32_t c) {
  const Result<IcuLibrary>& icu = icuLibrary();
  if (!icu) return false;
  // Letters, marks, numbers, punctuation and symbols count as printable. Separators, controls,
  // format characters, private use and unassigned code points reach the default, so a no-break
  // space gets escaped.
  switch (icu->charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII text maps within ASCII, with the same result as ICU's; any other byte takes ICU's path.
template <class Map>
std::string mapAscii(std::string_view s, Map map) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), map);
  return out;
}

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  // Only an estimate, since a mapping can change the encoded length: the Kelvin sign takes three
  // bytes and folds to a one-byte 'k'.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // Each invalid byte yields its own U+FFFD, because decodeRune reports length 1 for it: E2 82
    // followed by '!' gives two replacement characters and then '!'.
    appendUtf8(out, r.valid ? map(r.codePoint) : replacementCharacter);
    i += r.length;
  }
  return out;
}

}  // namespace

std::string asciiLowerCopy(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool isAscii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lead byte gives the length and the top bits, and each continuation byte adds six more: C3 A7
// starts as 3, then (3 << 6) | 0x27 is 0xE7. A failure at any byte consumes just one, so callers'
// loops move forward and try again at the next byte.
Rune decodeRune(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const Rune invalid{replacementCharacter, 1, false};
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could encode only values below 0x80, which must take one
  // byte. Lead bytes from F5 up would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return invalid;
  }
  // Must come before the loop, which reads up to length - 1 bytes past `pos` without checking
  // bounds.
  if (pos + length > s.size()) return invalid;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(pos + k);
    // Only the second byte has the narrowed range: E0 80 AF fails at once because 80 is below A0.
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

// Expects a Unicode scalar value, as the length is chosen by magnitude alone. U+20AC falls in the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

std::string_view trimTrailingBytes(std::string_view s, std::string_view bytes) {
  const std::size_t last = s.find_last_not_of(bytes);
  // When every byte is trimmed, the result is an empty view at the start of `s`, still pointing
  // into it.
  return s.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trimBytes(std::string_view s, std::string_view bytes) {
  // What is left lies inside `s` even when it is empty, at its end.
  const std::size_t first = s.find_first_not_of(bytes);
  return trimTrailingBytes(s.substr(first == std::string_view::npos ? s.size() : first), bytes);
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Rune r = decodeRune(s, begin);
    if (!r.valid || !isUnicodeSpace(r.codePoint)) break;
    begin += r.length;
  }
  // Scans forward, so characters are decoded from their first byte, and moves `end` past each one
  // that is kept. For " a b " `begin` is 1 and `end` goes to 2 and then 4, which leaves "a b"; the
  // last space never moves it.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.length;
    if (!r.valid || !isUnicodeSpace(r.codePoint)) end = i;
  }
  return s.substr(begin, end - begin);
}

Result<std::string> toUpperSimple(std::string_view s) {
  // ASCII text returns before ICU is asked for, so it cannot fail here. A single byte outside
  // ASCII sends the whole text through ICU.
  if (isAscii(s)) return mapAscii(s, asciiUpper);
  const Result<IcuLibrary>& icu = icuLibrary();
  if (!icu) return fail(wrapError("falha ao carregar ICU", icu.error()));
  return mapRunes(s, [&](char32_t c) { return static_cast<char32_t>(icu->toUpper(static_cast<UChar32>(c))); });
}

Result<std::string> foldCaseSimple(std::string_view s) {
  if (isAscii(s)) return mapAscii(s, asciiLower);
  const Result<IcuLibrary>& icu = icuLibrary();
  if (!icu) return fail(wrapError("falha ao carregar ICU", icu.error()));
  return mapRunes(s, [&](char32_t c) {
    return static_cast<char32_t>(icu->foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  });
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    const char32_t c = r.codePoint;
    if (!r.valid) {
      out.append("\\x");
      // Writes the original byte, since the decoded code point is U+FFFD for every invalid one. A
      // properly encoded U+FFFD is valid and takes a later branch.
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (c == U'"' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\a' || c == U'\b' || c == U'\f' || c == U'\n' || c == U'\r' || c == U'\t' || c == U'\v') {
      static constexpr std::string_view letters = "abtnvfr";  // for \a (7) to \r (13)
      out.push_back('\\');
      // The seven codes are consecutive, so the offset from \a picks the letter: \n is 10, and 10
      // - 7 = 3 selects 'n'.
      out.push_back(letters[c - U'\a']);
    } else if (c < U' ' || c == 0x7F) {
      out.append("\\x");
      appendHex(out, c, 2);
    } else if (c < 0x80 || isPrintable(c)) {
      out.append(s.substr(i, r.length));
    } else if (c < 0x10000) {
      out.append("\\u");
      appendHex(out, c, 4);
    } else {
      out.append("\\U");
      appendHex(out, c, 8);
    }
    i += r.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace common
