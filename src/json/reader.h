// Reading a JSON body into a described record, with case-insensitive keys and all-or-nothing results.
#pragma once

#include <string_view>
#include <utility>

#include "common/error.h"
#include "json/codec.h"
#include "json/keys.h"
#include "json/record.h"
#include "json/scanner.h"

namespace json {

// Reads the value at the cursor into the field that `key` names, or checks and skips it.
template <Record R>
common::Status readField(Cursor& cursor, R& record, std::string_view key) {
  common::Result<std::size_t> match = findField<R>(key);
  if (!match) return match.takeError();
  if (*match == fieldCount<R>()) return skipValue(cursor);
  common::Status read;
  forEachField<R>([&](const auto& field, std::size_t index) {
    if (index == *match) read = readValue(cursor, record.*(field.member), field.key);
  });
  return read;
}

// Reads the object at the cursor into `record`, over what it holds already.
template <Record R>
common::Status readObject(Cursor& cursor, R& record) {
  return readMembers(cursor, [&](std::string_view key) { return readField(cursor, record, key); });
}

// Reads `body`, exactly one JSON object (or null) with only white space around it, into `out`.
// On failure `out` is left as it was, and the error quotes nothing of `secrets` that the body holds.
template <Record R>
common::Status readRecord(std::string_view body, R& out, const common::Secrets* secrets = nullptr) {
  Cursor cursor{.text = body, .secrets = secrets};
  R record{};
  const Kind kind = peekKind(cursor);
  common::Status read;
  if (kind == Kind::null) {
    read = readNull(cursor);
  } else if (kind == Kind::object) {
    read = readObject(cursor, record);
  } else if (kind == Kind::end || kind == Kind::invalid) {
    read = common::fail(syntaxError(cursor, "looking for beginning of value"));
  } else {
    // Not an object: still report a syntax error first, as for any malformed body.
    read = validateJson(body);
    if (read) read = common::fail(typeError(cursor, kind, "object", "(body)"));
  }
  if (read) read = expectEnd(cursor);
  if (!read) return read.takeError();
  out = std::move(record);
  return {};
}

}  // namespace json
