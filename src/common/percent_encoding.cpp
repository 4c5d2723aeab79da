// Percent-encoding of bytes in URLs, and the query encoding of a parameter value.
#include "common/percent_encoding.h"

#include "common/hex.h"
#include "common/text.h"

namespace common {

// Encodes text byte by byte: percentEncode asks `keep` first, then handles a space, and escapes
// the rest. A query value keeps just the unreserved characters, so a literal "+" becomes "%2B" and
// stays distinct from the "+" written for a space.
bool isUnreservedInUrl(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

void appendPercentEscape(std::string& out, unsigned char byte) {
  out.push_back('%');
  appendHex(out, byte, 2, HexCase::upper);
}

std::string percentEncode(std::string_view bytes, bool (*keep)(char), bool spaceAsPlus) {
  std::string out;
  // A lower bound, as each escape takes three characters for one byte; the string grows when
  // needed.
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (keep(c)) {
      out.push_back(c);
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
    i += 2;
  }
  return decoded;
}

std::string encodeQueryValue(std::string_view value) { return percentEncode(value, isUnreservedInUrl, true); }

}  // namespace common
