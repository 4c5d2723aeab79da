// The short text shown for an error that the service reports in its envelope.
#include "api/api_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "json/scanner.h"

namespace api {

namespace {

// Where the string values of the last "message" and "code" members start in the raw value.
struct ReportedError {
  std::optional<std::size_t> message;
  std::optional<std::size_t> code;
};

// Reads `raw` as an object of arbitrary values, noting the string values of "message" and "code".
// Fails when it is not an object or holds a number too large for a 64-bit float anywhere.
common::Status readReportedError(std::string_view raw, ReportedError& out) {
  json::Cursor cursor{raw};
  if (json::peekKind(cursor) != json::Kind::object) return common::fail("not an object");
  common::Status read = json::readMembers(cursor, [&](std::string_view key) -> common::Status {
    std::optional<std::size_t>* slot = key == "message" ? &out.message : key == "code" ? &out.code : nullptr;
    if (slot != nullptr && json::peekKind(cursor) == json::Kind::string) {
      *slot = cursor.pos;
      return json::readString(cursor, nullptr);
    }
    if (slot != nullptr) slot->reset();
    return json::skipValue(cursor, json::NumberCheck::fitsDouble);
  });
  if (!read) return read.takeError();
  return json::expectEnd(cursor);
}

// The unescaped length of the string that starts at `pos` in `raw`, which has been checked already.
std::size_t lengthAt(std::string_view raw, std::optional<std::size_t> pos) {
  if (!pos) return 0;
  return json::unescapedLength(json::Cursor{raw, *pos}).value_or(0);
}

// Appends the string that starts at `pos` in `raw`, unescaped.
void appendAt(std::string& out, std::string_view raw, std::size_t pos) {
  json::Cursor cursor{raw, pos};
  (void)json::readString(cursor, &out);
}

// `prefix` and `raw` in one buffer of their size.
std::string joined(std::string_view prefix, std::string_view raw) {
  std::string text;
  text.reserve(prefix.size() + raw.size());
  text.append(prefix).append(raw);
  return text;
}

}  // namespace

// The text is made once, in a buffer of its exact size: a message of tens of megabytes costs its
// size once, beside the raw value it comes from.
std::string sanitizeAPIError(std::string_view raw, std::string_view prefix) {
  if (raw.empty() || raw == "null") return std::string(prefix);
  if (ReportedError reported; readReportedError(raw, reported)) {
    const std::size_t messageLength = lengthAt(raw, reported.message);
    if (messageLength == 0) return joined(prefix, raw);
    const std::size_t codeLength = lengthAt(raw, reported.code);
    std::string text;
    text.reserve(prefix.size() + messageLength + (codeLength == 0 ? 0 : codeLength + 3));
    text.append(prefix);
    appendAt(text, raw, *reported.message);
    if (codeLength != 0) {
      text.append(" (");
      appendAt(text, raw, *reported.code);
      text.push_back(')');
    }
    return text;
  }
  json::Cursor cursor{raw};
  if (json::peekKind(cursor) == json::Kind::string) {
    common::Result<std::size_t> length = json::unescapedLength(cursor);
    if (length && *length != 0) {
      std::string text;
      text.reserve(prefix.size() + *length);
      text.append(prefix);
      if (json::readString(cursor, &text) && json::expectEnd(cursor)) return text;
    }
  }
  return joined(prefix, raw);
}

}  // namespace api
