// JSON tokens on output: strings with their escapes, and integers.
#include "json/emitter.h"

#include <charconv>

#include "common/hex.h"
#include "common/text.h"

namespace json {

// Appends tokens to the caller's string after what it already holds. String text is copied in
// runs: i scans ahead while plainStart marks the first byte not yet copied, and a run is flushed
// before each escape and once more at the end.
void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plainStart = 0;
  const auto flushPlain = [&](std::size_t end) { out.append(text.substr(plainStart, end - plainStart)); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const common::Rune rune = common::decodeRune(text, i);
      // U+2028 and U+2029 are legal inside JSON strings, but older JavaScript takes them as line
      // ends, so they are escaped too.
      if (rune.valid && rune.codePoint != U'\u2028' && rune.codePoint != U'\u2029') {
        i += rune.length;
        continue;
      }
      flushPlain(i);
      out.append(!rune.valid ? "\\ufffd" : rune.codePoint == U'\u2028' ? "\\u2028" : "\\u2029");
      i += rune.length;
      plainStart = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flushPlain(i);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:  // other control characters, '<', '>' and '&'
        out.append("\\u00");
        common::appendHex(out, c, 2);
        break;
    }
    ++i;
    plainStart = i;
  }
  flushPlain(text.size());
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
