// Reading a JSON body into a described record, with case-insensitive keys and all-or-nothing results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/record.h"
#include "json/scanner.h"

namespace json {

// An object key under simple case folding, for matching it to a field when no key matches exactly.
std::string foldKey(std::string_view key);

template <Record R>
Status readObject(Cursor& cursor, R& record);

// Reads the object at the cursor, calling onMember(key) with the cursor on each member's value.
template <class OnMember>
Status readMembers(Cursor& cursor, OnMember&& onMember) {
  if (Status entered = enterObject(cursor); !entered) return entered.takeError();
  std::string key;
  for (bool first = true;; first = false) {
    Result<bool> more = nextMember(cursor, key, first);
    if (!more) return more.takeError();
    if (!*more) return {};
    if (Status read = onMember(std::string_view(key)); !read) return read.takeError();
  }
}

template <class M>
Status readMember(Cursor& cursor, M& member, std::string_view key) {
  const Kind kind = peekKind(cursor);
  if constexpr (std::is_same_v<M, RawValue>) {
    const std::size_t start = cursor.pos;
    if (Status skipped = skipValue(cursor); !skipped) return skipped.takeError();
    member.bytes.assign(cursor.text.substr(start, cursor.pos - start));
    return {};
  } else {
    if (kind == Kind::end || kind == Kind::invalid) return fail(syntaxError(cursor, "looking for beginning of value"));
    if (kind == Kind::null) return readNull(cursor);
    if constexpr (std::is_same_v<M, std::string>) {
      if (kind != Kind::string) return fail(typeError(cursor, kind, "text", key));
      member.clear();
      return readString(cursor, &member);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
      if (kind != Kind::number) return fail(typeError(cursor, kind, "integer", key));
      return readInteger(cursor, member, key);
    } else if constexpr (std::is_same_v<M, TextMap>) {
      if (kind != Kind::object) return fail(typeError(cursor, kind, "object", key));
      return readMembers(cursor, [&](std::string_view entryKey) {
        return readMember(cursor, member[std::string(entryKey)], entryKey);
      });
    } else if constexpr (Record<M>) {
      if (kind != Kind::object) return fail(typeError(cursor, kind, "object", key));
      return readObject(cursor, member);
    } else {  // an optional record
      if (kind != Kind::object) return fail(typeError(cursor, kind, "object", key));
      if (!member.has_value()) member.emplace();
      return readObject(cursor, *member);
    }
  }
}

// Reads the value at the cursor into the field that `key` names, or checks and skips it.
template <Record R>
Status readField(Cursor& cursor, R& record, std::string_view key) {
  constexpr std::size_t none = fieldCount<R>();
  std::size_t match = none;
  forEachField<R>([&](const auto& field, std::size_t index) {
    if (match == none && field.key == key) match = index;
  });
  if (match == none) {
    const std::string folded = foldKey(key);
    forEachField<R>([&](const auto& field, std::size_t index) {
      if (match == none && foldKey(field.key) == folded) match = index;
    });
  }
  if (match == none) return skipValue(cursor);
  Status read;
  forEachField<R>([&](const auto& field, std::size_t index) {
    if (index == match) read = readMember(cursor, record.*(field.member), field.key);
  });
  return read;
}

template <Record R>
Status readObject(Cursor& cursor, R& record) {
  return readMembers(cursor, [&](std::string_view key) { return readField(cursor, record, key); });
}

// Reads `body`, exactly one JSON object (or null) with only white space around it, into `out`.
// On failure `out` is left as it was.
template <Record R>
Status readRecord(std::string_view body, R& out) {
  Cursor cursor{body};
  R record{};
  const Kind kind = peekKind(cursor);
  Status read;
  if (kind == Kind::null) {
    read = readNull(cursor);
  } else if (kind == Kind::object) {
    read = readObject(cursor, record);
  } else if (kind == Kind::end || kind == Kind::invalid) {
    read = fail(syntaxError(cursor, "looking for beginning of value"));
  } else {
    // Not an object: still report a syntax error first, as for any malformed body.
    read = validateJson(body);
    if (read) read = fail(typeError(cursor, kind, "object", "(body)"));
  }
  if (read) read = expectEnd(cursor);
  if (!read) return read.takeError();
  out = std::move(record);
  return {};
}

}  // namespace json
