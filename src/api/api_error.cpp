// The short text shown for an error that the service reports in its envelope.
#include "api/api_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "json/scanner.h"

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
  Status read = json::readMembers(cursor, [&](std::string_view key) -> Status {
    std::optional<std::string>* slot = key == "message" ? &out.message : key == "code" ? &out.code : nullptr;
    if (slot != nullptr && json::peekKind(cursor) == json::Kind::string) {
      std::string text;
      if (Status string = json::readString(cursor, &text); !string) return string.takeError();
      *slot = std::move(text);
      return {};
    }
    if (slot != nullptr) slot->reset();
    return json::skipValue(cursor, json::NumberCheck::fitsDouble);
  });
  if (!read) return read.takeError();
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
