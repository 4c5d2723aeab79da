// The JSON tokenizer under the reader: a cursor over the body and the functions that consume values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/redaction.h"

namespace json {

// Deepest nesting of arrays and objects that a body may have.
inline constexpr int maxNestingDepth = 10000;

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  int depth = 0;                             // arrays and objects entered and not yet left
  const common::Secrets* secrets = nullptr;  // taken out of what an error quotes of the text
};

enum class Kind { end, object, array, string, number, boolean, null, invalid };

// Skips JSON white space and tells what kind of value starts at the cursor.
Kind peekKind(Cursor& cursor);

// "unexpected end of JSON input", or the character found at the cursor and what was expected.
common::Error syntaxError(const Cursor& cursor, std::string_view context);

// Reads a string at the cursor, unescaped; each byte that is not UTF-8 becomes U+FFFD. With a null
// `out` the string is only checked.
common::Status readString(Cursor& cursor, std::string* out);

// The length in bytes of the string at the cursor once unescaped (as readString would make it).
common::Result<std::size_t> unescapedLength(Cursor cursor);

// Reads an integer in the signed 64-bit range, without fraction or exponent, for the field `key`.
common::Status readInteger(Cursor& cursor, std::int64_t& out, std::string_view key);

// Consumes the literal null.
common::Status readNull(Cursor& cursor);

enum class NumberCheck {
  syntax,      // any number that is well formed
  fitsDouble,  // and not too large in magnitude for a 64-bit floating-point value
};

// Checks and consumes one whole value of any kind, however deeply nested (up to the limit).
common::Status skipValue(Cursor& cursor, NumberCheck check = NumberCheck::syntax);

// Consumes the "{" of an object.
common::Status enterObject(Cursor& cursor);

// Moves to the next member of the object being read: true with `key` set and the cursor on the
// member's value, or false once the closing "}" has been consumed. `first` tells whether a member
// has been read already.
common::Result<bool> nextMember(Cursor& cursor, std::string& key, bool first);

// Reads the object at the cursor, calling onMember(key) with the cursor on each member's value; a
// failure of onMember ends the reading.
template <class OnMember>
common::Status readMembers(Cursor& cursor, OnMember&& onMember) {
  if (common::Status entered = enterObject(cursor); !entered) return entered.takeError();
  std::string key;
  for (bool first = true;; first = false) {
    common::Result<bool> more = nextMember(cursor, key, first);
    if (!more) return more.takeError();
    if (!*more) return {};
    if (common::Status read = onMember(std::string_view(key)); !read) return read.takeError();
  }
}

// Fails unless only white space is left.
common::Status expectEnd(Cursor& cursor);

// A value of the wrong JSON type for the field `key`, which expects `expected`.
common::Error typeError(const Cursor& cursor, Kind found, std::string_view expected, std::string_view key);

// Checks that `body` is exactly one JSON value with only white space around it.
common::Status validateJson(std::string_view body, NumberCheck check = NumberCheck::syntax);

}  // namespace json
