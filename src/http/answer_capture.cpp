// Keeping an answer's body and Location, refusing a body past its limit and a Content-Length that breaks
// the framing.
#include "http/answer_capture.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/text.h"
#include "http/request.h"

namespace http {

namespace {

std::string_view withoutLineEnd(std::string_view line) { return common::trimTrailingBytes(line, "\r\n"); }

// The value of `line` when it is the field `name` (letter case ignored), trimmed.
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !sameHeaderName(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return trimOptionalWhiteSpace(withoutLineEnd(line.substr(name.size() + 1)));
}

// A status line ("HTTP/1.1 103 Early Hints", "HTTP/2 100 ") whose code is 1xx.
bool isInterimStatusLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return false;
  const std::string_view code = line.substr(space + 1, 3);
  return code[0] == '1' && std::ranges::all_of(code, common::isAsciiDigit);
}

std::string tooLarge(std::size_t limit) { return "response body too large (over " + std::to_string(limit) + " bytes)"; }

// A Content-Length field: one length, or a list of the same length repeated ("42, 42"). Anything else
// leaves the end of the body unknown, which a client must treat as an unrecoverable error.
bool takeContentLength(AnswerCapture& capture, std::string_view value) {
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view member = trimOptionalWhiteSpace(value.substr(0, comma));
    if (member.empty() || !std::ranges::all_of(member, common::isAsciiDigit)) {
      capture.failure = "invalid Content-Length value";
      return false;
    }
    while (member.size() > 1 && member.front() == '0') member.remove_prefix(1);
    if (capture.contentLength && *capture.contentLength != member) {
      capture.failure = "conflicting Content-Length values";
      return false;
    }
    capture.contentLength = std::string(member);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  std::size_t length = 0;
  const std::string& digits = *capture.contentLength;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || length > capture.maxBodyBytes) {
    capture.failure = tooLarge(capture.maxBodyBytes);
    return false;
  }
  return true;
}

// The capacity that the body grows to when it must hold `needed` bytes (at most the limit): the announced
// length when it holds them, else twice the capacity so far, and the limit itself past half of it. A growth
// copies the body while the old buffer still holds it; growing only while the body is at most half the
// limit keeps the two within the limit, and an answer at the limit costs the limit once.
std::size_t bodyCapacityFor(const AnswerCapture& capture, std::size_t needed) {
  const std::size_t limit = capture.maxBodyBytes;
  std::size_t announced = 0;
  if (capture.contentLength) {
    const std::string& digits = *capture.contentLength;
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), announced);
  }
  if (announced >= needed && announced <= limit) return announced;
  const std::size_t capacity = capture.body.capacity();
  const std::size_t grown = std::max(needed, capacity > limit / 2 ? limit : 2 * capacity);
  return grown > limit / 2 ? limit : grown;
}

// Moves `body` into a buffer of exactly `capacity` bytes. std::string::reserve would round a growth up to
// twice the old capacity, past the limit.
void growBody(std::string& body, std::size_t capacity) {
  std::string grown;
  grown.reserve(capacity);
  grown.append(body);
  body = std::move(grown);
}

}  // namespace

bool takeHeaderLine(AnswerCapture& capture, std::string_view line) {
  // libcurl keeps every field it hands over, trailers included, and caps only the header block.
  if (line.size() > capture.maxHeaderBytes - capture.headerBytes) {
    capture.failure = "response header fields too large (over " + std::to_string(capture.maxHeaderBytes) + " bytes)";
    return false;
  }
  const bool firstLine = capture.headerBytes == 0;
  capture.headerBytes += line.size();
  // libcurl hands over a status line first, and again only after the block of an interim answer. It
  // hands over trailer lines as the server wrote them: one that looks like a status line is a trailer.
  if (line.starts_with("HTTP/") && (firstLine || (capture.inTrailers && capture.interimAnswer))) {
    // A new answer: the interim one before it, if any, and its fields do not count.
    capture.location.reset();
    capture.contentLength.reset();
    capture.inTrailers = false;
    capture.interimAnswer = isInterimStatusLine(line);
    return true;
  }
  if (withoutLineEnd(line).empty()) {
    capture.inTrailers = true;
    return true;
  }
  // Trailer fields cannot frame the body that came before them, nor redirect it.
  if (capture.inTrailers) return true;
  if (const std::optional<std::string_view> length = fieldValue(line, "Content-Length")) {
    return takeContentLength(capture, *length);
  }
  if (!capture.location) {
    if (const std::optional<std::string_view> location = fieldValue(line, "Location")) {
      capture.location = std::string(*location);
    }
  }
  return true;
}

bool takeBodyBytes(AnswerCapture& capture, std::string_view bytes) {
  std::string& body = capture.body;
  if (bytes.size() > capture.maxBodyBytes - body.size()) {
    capture.failure = tooLarge(capture.maxBodyBytes);
    return false;
  }
  if (const std::size_t needed = body.size() + bytes.size(); needed > body.capacity()) {
    growBody(body, bodyCapacityFor(capture, needed));
  }
  body.append(bytes);
  return true;
}

}  // namespace http
