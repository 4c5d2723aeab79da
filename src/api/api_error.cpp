// The short text shown for an error that the service reports in its envelope.
#include "api/api_error.h"

#include <optional>

#include "api/json_scanner.h"

namespace {

struct ReportedError {
  std::optional<std::string> message;  // the last "message" member, when it is a string
  std::optional<std::string> code;     // the last "code" member, when it is a string
};

// Reads `raw` as an object of arbitrary values, keeping the string values of "message" and "code".
// Fails when it is not an object or holds a number too large for a 64-bit float anywhere.
Status readReportedError(std::string_view raw, ReportedError& out) {
  json::Cursor cursor{raw};
  if (json::peekKind(cursor) != json::Kind::object) return fail("not an object");
  if (Status entered = json::enterObject(cursor); !entered) return entered;
  std::string key;
  for (bool first = true;; first = false) {
    Result<bool> more = json::nextMember(cursor, key, first);
    if (!more) return fail(more.error());
    if (!*more) break;
    std::optional<std::string>* slot = key == "message" ? &out.message : key == "code" ? &out.code : nullptr;
    if (slot != nullptr && json::peekKind(cursor) == json::Kind::string) {
      std::string text;
      if (Status read = json::readString(cursor, &text); !read) return read;
      *slot = std::move(text);
      continue;
    }
    if (slot != nullptr) slot->reset();
    if (Status skipped = json::skipValue(cursor, json::NumberCheck::fitsDouble); !skipped) return skipped;
  }
  return json::expectEnd(cursor);
}

}  // namespace

std::string sanitizeAPIError(std::string_view raw) {
  if (raw.empty() || raw == "null") return "";
  if (ReportedError reported; readReportedError(raw, reported)) {
    if (!reported.message || reported.message->empty()) return std::string(raw);
    if (reported.code && !reported.code->empty()) return *reported.message + " (" + *reported.code + ")";
    return *reported.message;
  }
  json::Cursor cursor{raw};
  if (json::peekKind(cursor) == json::Kind::string) {
    std::string text;
    if (json::readString(cursor, &text) && json::expectEnd(cursor) && !text.empty()) return text;
  }
  return std::string(raw);
}
