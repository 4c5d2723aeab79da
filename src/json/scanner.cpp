// The JSON tokenizer: white space, strings, numbers, literals and iterative skipping of nested values.
#include "json/scanner.h"

#include <charconv>
#include <string>

#include "common/decimal.h"
#include "common/hex.h"
#include "common/text.h"
#include "json/byte_scan.h"

namespace json {
namespace {

// JSON allows these four characters and no others; std::isspace would also let through the
// vertical tab and the form feed.
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipWhitespace(Cursor& c) {
  while (c.pos < c.text.size() && isWhitespace(c.text[c.pos])) ++c.pos;
}

// A piece of the text as an error quotes it: without the cursor's secrets.
std::string quoted(const Cursor& c, std::string_view piece) {
  return c.secrets != nullptr ? common::redactedCopy(piece, *c.secrets) : std::string(piece);
}

std::string describeByte(const Cursor& c, char byte) {
  if (c.secrets != nullptr && common::holdsSecret(std::string_view(&byte, 1), *c.secrets)) return "'***'";
  const auto b = static_cast<unsigned char>(byte);
  if (b >= 0x20 && b < 0x7F) return std::string("'") + byte + "'";
  std::string described = "'\\x";
  common::appendHex(described, b, 2);
  return described + "'";
}

std::string offsetSuffix(std::size_t pos) { return " at offset " + std::to_string(pos); }

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::object:
      return "object";
    case Kind::array:
      return "array";
    case Kind::string:
      return "string";
    case Kind::number:
      return "number";
    case Kind::boolean:
      return "boolean";
    case Kind::null:
      return "null";
    // Kind::end and Kind::invalid land here, having no JSON type to name.
    default:
      return "value";
  }
}

// Reads the four hexadecimal digits of a \u escape at `pos`; -1 when they are not there.
long readHex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = common::hexDigitValue(text[pos + i]);
    if (digit < 0) return -1;
    // The first digit weighs most: "0041" runs through 0, 0, 4 and 4 * 16 + 1 = 65, the letter A.
    value = value * 16 + digit;
  }
  return value;
}

// Where the text of a string goes as it is unescaped: nowhere (a check), into a count of its UTF-8
// bytes, or onto the end of a std::string. `copy` takes bytes of the string as they stand in the body,
// `append` and `appendCodePoint` the text of an escape or of a replaced byte.
struct NoText {
  void copy(std::string_view) {}
  void append(std::string_view) {}
  void appendCodePoint(char32_t) {}
};

// Has to count exactly what TextAppender would write for the same calls, since readString sizes
// its buffer, and in the verbatim case its copy, from this count.
struct TextLength {
  std::size_t bytes = 0;
  bool verbatim = true;  // the text is the string's bytes as they stand, with nothing unescaped or replaced
  void copy(std::string_view text) { bytes += text.size(); }
  void append(std::string_view text) {
    bytes += text.size();
    verbatim = false;
  }
  void appendCodePoint(char32_t c) {
    // The UTF-8 length by code point range: U+0041 takes 1 byte, U+00E9 takes 2, U+FFFD takes 3
    // and U+1F600 takes 4.
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    verbatim = false;
  }
};

struct TextAppender {
  std::string& out;
  void copy(std::string_view text) { out.append(text); }
  void append(std::string_view text) { out.append(text); }
  void appendCodePoint(char32_t c) { common::appendUtf8(out, c); }
};

constexpr std::string_view replacementUtf8 = "\xEF\xBF\xBD";

// The end of the run of plain bytes at `pos` in a string: the first quote, backslash, control byte
// or byte of a multi-byte character, eight bytes at a time.
std::size_t findRunEnd(std::string_view text, std::size_t pos) {
  return scan::findStop(
      text, pos, [](scan::Word w) { return scan::equalTo(w, '"') | scan::equalTo(w, '\\') | scan::controlOrHigh(w); },
      [](unsigned char b) { return b == '"' || b == '\\' || b < 0x20 || b >= 0x80; });
}

// Consumes a \u escape (the cursor on the 'u'), joining a surrogate pair when one follows.
template <class Sink>
common::Status readUnicodeEscape(Cursor& c, Sink& out) {
  const long unit = readHex4(c.text, c.pos + 1);
  if (unit < 0) {
    // Finds the exact place to report: the first character that is not a hexadecimal digit, or the
    // end of the text, which syntaxError words as an unexpected end.
    std::size_t bad = c.pos + 1;
    while (bad < c.text.size() && common::hexDigitValue(c.text[bad]) >= 0) ++bad;
    Cursor at{c.text, bad, c.depth};
    return common::fail(syntaxError(at, "in \\u hexadecimal character escape"));
  }
  // Past the 'u' and its four digits.
  c.pos += 5;
  char32_t codePoint = static_cast<char32_t>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const bool escapeFollows = c.pos + 1 < c.text.size() && c.text[c.pos] == '\\' && c.text[c.pos + 1] == 'u';
    const long low = escapeFollows ? readHex4(c.text, c.pos + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits above the base 0x10000. For D83D DE00: 0x3D << 10 is 0xF400,
      // and 0x10000 + 0xF400 + 0x200 is U+1F600.
      codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      c.pos += 6;
    } else {
      codePoint = common::replacementCharacter;  // the next escape, if any, is read on its own
    }
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    // A low half with no high half before it is no character by itself.
    codePoint = common::replacementCharacter;
  }
  out.appendCodePoint(codePoint);
  return {};
}

// The character that the two-character escape `\e` stands for, or 0 when there is none.
char simpleEscape(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
      return e;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Consumes the backslash escape at `p` in the cursor's text, writing its text to `out`.
template <class Sink>
common::Status readEscape(Cursor& c, std::size_t& p, Sink& out) {
  c.pos = p + 1;
  if (c.pos >= c.text.size()) return common::fail(syntaxError(c, ""));
  if (c.text[c.pos] == 'u') {
    if (common::Status escaped = readUnicodeEscape(c, out); !escaped) return escaped.takeError();
    p = c.pos;
    return {};
  }
  const char plain = simpleEscape(c.text[c.pos]);
  if (plain == 0) return common::fail(syntaxError(c, "in string escape code"));
  out.append(std::string_view(&plain, 1));
  p += 2;
  return {};
}

// The end of the run at `p` of bytes that stand as they are, plain ASCII and whole UTF-8 characters. When a
// byte that is not UTF-8 ends it, `rune` is what decoding it gave.
[[gnu::always_inline]] inline std::size_t findVerbatimEnd(std::string_view text, std::size_t p, common::Rune& rune) {
  for (;;) {
    p = findRunEnd(text, p);
    if (p >= text.size() || static_cast<unsigned char>(text[p]) < 0x80) return p;
    rune = common::decodeRune(text, p);
    if (!rune.valid) return p;
    p += rune.length;
  }
}

// Reads a string at the cursor into `out`, unescaped; each byte that is not UTF-8 becomes U+FFFD.
template <class Sink>
common::Status unescapeString(Cursor& c, Sink& out) {
  const std::string_view t = c.text;
  std::size_t p = c.pos + 1;  // past the opening quote
  common::Rune rune{};        // what decoding the last byte that is not UTF-8 gave
  for (;;) {
    const std::size_t runStart = p;
    p = findVerbatimEnd(t, p, rune);
    if (p > runStart) out.copy(t.substr(runStart, p - runStart));
    const auto b = p < t.size() ? static_cast<unsigned char>(t[p]) : 0;
    if (b == '"') {
      c.pos = p + 1;
      return {};
    }
    if (b < 0x20) {  // a control byte, or the end of the text
      c.pos = p;
      return common::fail(syntaxError(c, "in string literal"));
    }
    if (b >= 0x80) {  // bytes that are not UTF-8
      out.append(replacementUtf8);
      p += rune.length;
    } else if (common::Status escaped = readEscape(c, p, out); !escaped) {
      return escaped.takeError();
    }
  }
}

// Consumes a number and returns its text; the grammar is JSON's, nothing more.
common::Result<std::string_view> scanNumber(Cursor& c) {
  // The cursor moves only on success; on failure the error carries the offending position and c
  // stays at the start of the number.
  const std::size_t start = c.pos;
  const std::string_view t = c.text;
  std::size_t p = c.pos;
  const auto digitsFrom = [&](std::size_t from) {
    while (from < t.size() && common::isAsciiDigit(t[from])) ++from;
    return from;
  };
  const auto failAt = [&](std::size_t at, std::string_view context) {
    Cursor where{t, at, c.depth};
    return common::fail(syntaxError(where, context));
  };
  if (p < t.size() && t[p] == '-') ++p;
  if (p >= t.size() || !common::isAsciiDigit(t[p])) return failAt(p, "in numeric literal");
  // A leading zero ends the integer part. For "012" the result is "0" with the cursor on the '1',
  // which whoever reads on then rejects as a stray character.
  p = t[p] == '0' ? p + 1 : digitsFrom(p);
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (p >= t.size() || !common::isAsciiDigit(t[p])) return failAt(p, "after decimal point in numeric literal");
    p = digitsFrom(p);
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (p >= t.size() || !common::isAsciiDigit(t[p])) return failAt(p, "in exponent of numeric literal");
    p = digitsFrom(p);
  }
  c.pos = p;
  return t.substr(start, p - start);
}

common::Status scanLiteral(Cursor& c, std::string_view literal) {
  // Compares before moving, so a mismatch leaves the cursor in place and reports the first
  // differing character. What follows the literal is not looked at: "nullx" passes here and the
  // 'x' fails in the next step.
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (c.pos + i >= c.text.size() || c.text[c.pos + i] != literal[i]) {
      Cursor at{c.text, c.pos + i, c.depth};
      return common::fail(syntaxError(at, "in literal " + std::string(literal)));
    }
  }
  c.pos += literal.size();
  return {};
}

common::Status checkNumber(Cursor& c, NumberCheck check) {
  const std::size_t start = c.pos;
  common::Result<std::string_view> number = scanNumber(c);
  if (!number) return number.takeError();
  if (check == NumberCheck::fitsDouble) {
    if (!common::readDecimalDouble(*number)) {
      return common::fail("number " + quoted(c, *number) + " is out of range for a 64-bit float" + offsetSuffix(start));
    }
  }
  return {};
}

common::Error depthError(const Cursor& c) {
  return common::makeError("exceeded max nesting depth of " + std::to_string(maxNestingDepth) + offsetSuffix(c.pos));
}

// Reads an object key and its colon, leaving the cursor on the member's value.
common::Status readKey(Cursor& c, std::string* key) {
  skipWhitespace(c);
  if (c.pos >= c.text.size() || c.text[c.pos] != '"')
    return common::fail(syntaxError(c, "looking for beginning of object key string"));
  if (common::Status read = readString(c, key); !read) return read.takeError();
  skipWhitespace(c);
  if (c.pos >= c.text.size() || c.text[c.pos] != ':') return common::fail(syntaxError(c, "after object key"));
  ++c.pos;
  return {};
}

// Consumes the string, number or literal of the kind `kind` at the cursor.
common::Status skipScalar(Cursor& c, Kind kind, NumberCheck check) {
  switch (kind) {
    case Kind::string:
      return readString(c, nullptr);
    case Kind::number:
      return checkNumber(c, check);
    case Kind::boolean:
      return scanLiteral(c, c.text[c.pos] == 't' ? "true" : "false");
    case Kind::null:
      return readNull(c);
    default:
      return common::fail(syntaxError(c, "looking for beginning of value"));
  }
}

}  // namespace

// Judges by the first character alone: "txt" counts as a boolean until scanLiteral refuses it. The
// cursor moves over white space only, so it rests on the value for the function that consumes it.
Kind peekKind(Cursor& c) {
  skipWhitespace(c);
  if (c.pos >= c.text.size()) return Kind::end;
  switch (c.text[c.pos]) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '-':
      return Kind::number;
    default:
      return common::isAsciiDigit(c.text[c.pos]) ? Kind::number : Kind::invalid;
  }
}

common::Error syntaxError(const Cursor& c, std::string_view context) {
  if (c.pos >= c.text.size()) return common::makeError("unexpected end of JSON input");
  return common::makeError("invalid character " + describeByte(c, c.text[c.pos]) + " " + std::string(context) +
                           offsetSuffix(c.pos));
}

// The cursor is taken by value, so measuring does not move the caller's.
common::Result<std::size_t> unescapedLength(Cursor c) {
  TextLength length;
  if (common::Status measured = unescapeString(c, length); !measured) return measured.takeError();
  return length.bytes;
}

common::Status readString(Cursor& c, std::string* out) {
  if (out == nullptr) {
    NoText check;
    return unescapeString(c, check);
  }
  // Measured first, so that the text is made in one buffer of its exact size: a long one grown by
  // doubling would cost up to twice its size, and as much again while each growth copies it.
  Cursor measuring = c;
  TextLength length;
  if (common::Status measured = unescapeString(measuring, length); !measured) {
    // The cursor goes to the point of failure, while *out has not been touched yet.
    c = measuring;
    return measured.takeError();
  }
  // The text is appended to what *out already holds, so the present size counts too.
  if (const std::size_t needed = out->size() + length.bytes; needed > out->capacity()) out->reserve(needed);
  if (length.verbatim) {
    // With nothing to unescape, the bytes after the opening quote are the text itself, and the
    // second pass is saved.
    out->append(c.text.substr(c.pos + 1, length.bytes));
    c = measuring;
    return {};
  }
  TextAppender appender{*out};
  // The second pass runs over a string that the first one accepted, and writes the number of bytes
  // measured there.
  return unescapeString(c, appender);
}

common::Status readInteger(Cursor& c, std::int64_t& out, std::string_view key) {
  const std::size_t start = c.pos;
  common::Result<std::string_view> number = scanNumber(c);
  if (!number) return number.takeError();
  const auto fieldName = "integer field \"" + std::string(key) + "\"" + offsetSuffix(start);
  if (number->find_first_of(".eE") != std::string_view::npos) {
    return common::fail("cannot read number " + quoted(c, *number) + " into " + fieldName);
  }
  const auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), out);
  (void)end;
  if (ec != std::errc()) return common::fail("number " + quoted(c, *number) + " overflows " + fieldName);
  return {};
}

common::Status readNull(Cursor& c) { return scanLiteral(c, "null"); }

common::Status skipValue(Cursor& c, NumberCheck check) {
  std::string open;  // the arrays and objects entered here, innermost last
  for (;;) {
    // At the beginning of a value.
    switch (const Kind kind = peekKind(c)) {
      case Kind::object:
      case Kind::array: {
        if (c.depth + static_cast<int>(open.size()) >= maxNestingDepth) return common::fail(depthError(c));
        const char bracket = c.text[c.pos++];
        open.push_back(bracket);
        skipWhitespace(c);
        const char closing = bracket == '{' ? '}' : ']';
        if (c.pos < c.text.size() && c.text[c.pos] == closing) {
          ++c.pos;
          open.pop_back();
          break;  // to the end of a value
        }
        if (bracket == '{') {
          if (common::Status key = readKey(c, nullptr); !key) return key.takeError();
        }
        continue;  // to the first element's value
      }
      default:
        if (common::Status s = skipScalar(c, kind, check); !s) return s.takeError();
    }
    // At the end of a value: close containers until one has another element.
    for (;;) {
      if (open.empty()) return {};
      skipWhitespace(c);
      const bool inObject = open.back() == '{';
      const char next = c.pos < c.text.size() ? c.text[c.pos] : '\0';
      if (next == ',') {
        ++c.pos;
        if (inObject) {
          if (common::Status key = readKey(c, nullptr); !key) return key.takeError();
        }
        break;
      }
      if (next == (inObject ? '}' : ']')) {
        ++c.pos;
        open.pop_back();
        continue;
      }
      return common::fail(syntaxError(c, inObject ? "after object key:value pair" : "after array element"));
    }
  }
}

// The caller must already know that the cursor is on a "{", for instance from peekKind; the
// character is stepped over unchecked. nextMember takes the depth back down at the closing
// bracket.
common::Status enterObject(Cursor& c) {
  if (c.depth >= maxNestingDepth) return common::fail(depthError(c));
  ++c.pos;
  ++c.depth;
  return {};
}

common::Result<bool> nextMember(Cursor& c, std::string& key, bool first) {
  skipWhitespace(c);
  const char next = c.pos < c.text.size() ? c.text[c.pos] : '\0';
  if (next == '}') {
    ++c.pos;
    --c.depth;
    return false;
  }
  // Before the first member no comma is consumed, so in {,"a":1} the comma reaches readKey and is
  // refused as a key.
  if (!first) {
    if (next != ',') return common::fail(syntaxError(c, "after object key:value pair"));
    ++c.pos;
  }
  // readString appends, so without this the previous member's name would remain in front of the
  // new one.
  key.clear();
  if (common::Status read = readKey(c, &key); !read) return read.takeError();
  return true;
}

common::Status expectEnd(Cursor& c) {
  skipWhitespace(c);
  if (c.pos < c.text.size()) return common::fail(syntaxError(c, "after top-level value"));
  return {};
}

// The offset is the cursor's, so this has to be called before the mismatched value is consumed.
common::Error typeError(const Cursor& c, Kind found, std::string_view expected, std::string_view key) {
  return common::makeError("cannot read " + std::string(kindName(found)) + " into " + std::string(expected) +
                           " field \"" + std::string(key) + "\"" + offsetSuffix(c.pos));
}

common::Status validateJson(std::string_view body, NumberCheck check) {
  Cursor c{body};
  if (common::Status value = skipValue(c, check); !value) return value.takeError();
  // skipValue stops after one value, so this is what turns down a body such as "1 2".
  return expectEnd(c);
}

}  // namespace json
