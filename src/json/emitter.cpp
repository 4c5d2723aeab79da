// JSON tokens on output: strings with their escapes, and integers.
#include "json/emitter.h"

#include <array>
#include <charconv>
#include <cstring>

#include "common/text.h"
#include "json/byte_scan.h"

namespace json {

namespace {

// For each ASCII byte, what follows the backslash of its escape: 0 for a byte written as it is, 'u' for
// \u00XX. Control characters, '"', '\\', and '<', '>', '&' (so that the text is safe inside HTML).
constexpr auto asciiEscapes = [] {
  std::array<char, 128> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = table['>'] = table['&'] = 'u';
  return table;
}();

// Whether the byte `b` ends a plain run: an ASCII byte with an escape, or a byte of a multi-byte character.
[[gnu::always_inline]] inline bool stopsRun(unsigned char b) { return b >= 0x80 || asciiEscapes[b] != 0; }

[[gnu::always_inline]] inline scan::Word runStops(scan::Word w) {
  return scan::equalTo(w, '"') | scan::equalTo(w, '\\') | scan::equalTo(w, '<') | scan::equalTo(w, '>') |
         scan::equalTo(w, '&') | scan::controlOrHigh(w);
}

// Lambdas rather than the functions themselves, so that the scan is compiled with them inline.
std::size_t findRunEnd(std::string_view text, std::size_t pos) {
  return scan::findStop(
      text, pos, [](scan::Word w) { return runStops(w); }, [](unsigned char b) { return stopsRun(b); });
}

// Writes at `to` the escape of the ASCII byte `c`, one that stops a run; returns its length.
std::size_t writeAsciiEscape(unsigned char c, char* to) {
  to[0] = '\\';
  to[1] = asciiEscapes[c];
  if (to[1] != 'u') return 2;
  static constexpr char digits[] = "0123456789abcdef";
  std::memcpy(to + 2, "00", 2);
  to[4] = digits[c >> 4];
  to[5] = digits[c & 0xF];
  return 6;
}

// The escape of the character outside ASCII at `i`: \ufffd for a byte that is not UTF-8, and \u2028 and
// \u2029 (which end a line in JavaScript); empty for one written as it is. `length` is its length in `text`.
std::string_view nonAsciiEscape(std::string_view text, std::size_t i, std::size_t& length) {
  const common::Rune rune = common::decodeRune(text, i);
  length = rune.length;
  if (!rune.valid) return "\\ufffd";
  if (rune.codePoint == U'\u2028') return "\\u2028";
  if (rune.codePoint == U'\u2029') return "\\u2029";
  return {};
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Plain text goes out in runs; escapes are gathered in a small buffer and go out in runs too.
  char escapes[256];
  std::size_t gathered = 0;
  std::size_t plainStart = 0;
  for (std::size_t i = findRunEnd(text, 0); i < text.size(); i = findRunEnd(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::string_view wide;  // the escape of a character outside ASCII
    if (c >= 0x80 && (wide = nonAsciiEscape(text, i, length)).empty()) {
      i += length;  // a character written as it is, in the run
      continue;
    }
    if (plainStart < i) {
      out.append(escapes, gathered);
      gathered = 0;
      out.append(text.data() + plainStart, i - plainStart);
    }
    gathered += c < 0x80 ? writeAsciiEscape(c, escapes + gathered) : wide.copy(escapes + gathered, wide.size());
    if (gathered + 6 > sizeof escapes) {
      out.append(escapes, gathered);
      gathered = 0;
    }
    i += length;
    plainStart = i;
  }
  out.append(escapes, gathered);
  out.append(text.data() + plainStart, text.size() - plainStart);
  out.push_back('"');
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace json
