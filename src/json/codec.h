// The member types the JSON codec supports, each with its empty test, writer and reader, in one closed table.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/emitter.h"
#include "json/scanner.h"

namespace json {

// The exact bytes of a JSON value as it stood in a body; empty when the key was absent.
struct RawValue {
  std::string bytes;
  bool operator==(const RawValue&) const = default;
};

using TextMap = std::map<std::string, std::string>;

// A record describes its fields, in written order, with `static constexpr auto jsonFields()`.
template <class R>
concept Record = requires {
  R::jsonFields();
};

// The table: for each supported member type M, Codec<M> has
//   static bool isEmpty(const M&): whether a field that omits empty values leaves this one out;
//   static void write(std::string& out, const M&): appends the value as JSON;
//   static Status read(Cursor&, M&, std::string_view key): reads the value at the cursor into the member
//     (named `key` in errors), which a failure may leave partly read.
// Any other type falls to this empty template and has no codec.
template <class M>
struct Codec {};

// Whether the table has a codec for M.
template <class M>
concept Supported = requires(M& member, const M& value, std::string& out, Cursor& cursor, std::string_view key) {
  { Codec<M>::isEmpty(value) } -> std::same_as<bool>;
  Codec<M>::write(out, value);
  { Codec<M>::read(cursor, member, key) } -> std::same_as<common::Status>;
};

// Codec<M>::isEmpty, Codec<M>::write and Codec<M>::read, for the type of the member at hand.
template <class M>
bool isEmptyValue(const M& value) {
  return Codec<M>::isEmpty(value);
}

template <class M>
void writeValue(std::string& out, const M& value) {
  Codec<M>::write(out, value);
}

template <class M>
common::Status readValue(Cursor& cursor, M& member, std::string_view key) {
  return Codec<M>::read(cursor, member, key);
}

// Defined by the reader and the writer; the codec of records stands on them.
template <Record R>
common::Status readObject(Cursor& cursor, R& record);
template <Record R>
void appendObject(std::string& out, const R& record);

// Before a member of JSON kind `want`: true with the cursor on such a value, false once a null has been
// consumed (a null leaves the member as it was), or the syntax error or the type error naming `wantName`.
inline common::Result<bool> expectKind(Cursor& cursor, Kind want, std::string_view wantName, std::string_view key) {
  const Kind kind = peekKind(cursor);
  if (kind == want) return true;
  if (kind == Kind::end || kind == Kind::invalid)
    return common::fail(syntaxError(cursor, "looking for beginning of value"));
  if (kind == Kind::null) {
    if (common::Status null = readNull(cursor); !null) return null.takeError();
    return false;
  }
  return common::fail(typeError(cursor, kind, wantName, key));
}

template <>
struct Codec<std::string> {
  static bool isEmpty(const std::string& text) { return text.empty(); }
  static void write(std::string& out, const std::string& text) { appendString(out, text); }
  static common::Status read(Cursor& cursor, std::string& text, std::string_view key) {
    common::Result<bool> found = expectKind(cursor, Kind::string, "text", key);
    if (!found) return found.takeError();
    if (!*found) return {};
    text = std::string();  // a text read before is freed before this one is made
    return readString(cursor, &text);
  }
};

template <>
struct Codec<std::int64_t> {
  static bool isEmpty(std::int64_t number) { return number == 0; }
  static void write(std::string& out, std::int64_t number) { appendInteger(out, number); }
  static common::Status read(Cursor& cursor, std::int64_t& number, std::string_view key) {
    common::Result<bool> found = expectKind(cursor, Kind::number, "integer", key);
    if (!found) return found.takeError();
    if (!*found) return {};
    return readInteger(cursor, number, key);
  }
};

// Written as it stands, or null when empty; read as the bytes of any value, null included.
template <>
struct Codec<RawValue> {
  static bool isEmpty(const RawValue& raw) { return raw.bytes.empty(); }
  static void write(std::string& out, const RawValue& raw) {
    out.append(raw.bytes.empty() ? std::string_view("null") : std::string_view(raw.bytes));
  }
  static common::Status read(Cursor& cursor, RawValue& raw, std::string_view) {
    (void)peekKind(cursor);  // past the white space, which is not part of the value
    const std::size_t start = cursor.pos;
    if (common::Status skipped = skipValue(cursor); !skipped) return skipped.takeError();
    raw.bytes.assign(cursor.text.substr(start, cursor.pos - start));
    return {};
  }
};

// An object of texts; a second object is merged into the first.
template <>
struct Codec<TextMap> {
  static bool isEmpty(const TextMap& map) { return map.empty(); }
  static void write(std::string& out, const TextMap& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, text] : map) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      appendString(out, text);
    }
    out.push_back('}');
  }
  static common::Status read(Cursor& cursor, TextMap& map, std::string_view key) {
    common::Result<bool> found = expectKind(cursor, Kind::object, "object", key);
    if (!found) return found.takeError();
    if (!*found) return {};
    return readMembers(cursor, [&](std::string_view entryKey) {
      return Codec<std::string>::read(cursor, map[std::string(entryKey)], entryKey);
    });
  }
};

// A nested object, always written; a second object is merged into the first.
template <Record R>
struct Codec<R> {
  static bool isEmpty(const R&) { return false; }
  static void write(std::string& out, const R& record) { appendObject(out, record); }
  static common::Status read(Cursor& cursor, R& record, std::string_view key) {
    common::Result<bool> found = expectKind(cursor, Kind::object, "object", key);
    if (!found) return found.takeError();
    if (!*found) return {};
    return readObject(cursor, record);
  }
};

template <class M>
inline constexpr bool isOptional = false;
template <class X>
inline constexpr bool isOptional<std::optional<X>> = true;

// Absent is empty and written null. A null leaves the optional as it was, as it leaves any other member;
// a value is read into the one already there, or into a new one. Optionals do not nest: both levels
// would be written null alike.
template <class X>
requires(Supported<X> && !isOptional<X>) struct Codec<std::optional<X>> {
  static bool isEmpty(const std::optional<X>& value) { return !value.has_value(); }
  static void write(std::string& out, const std::optional<X>& value) {
    if (value.has_value()) {
      Codec<X>::write(out, *value);
    } else {
      out.append("null");
    }
  }
  static common::Status read(Cursor& cursor, std::optional<X>& value, std::string_view key) {
    if (peekKind(cursor) == Kind::null) return readNull(cursor);
    if (!value.has_value()) value.emplace();
    return Codec<X>::read(cursor, *value, key);
  }
};

}  // namespace json
