// Keeping an answer's body and Location, refusing a body past its limit and a Content-Length that breaks
// the framing.
#include "http/answer_capture.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/text.h"
#include "http/content_coding.h"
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
  return common::allListItems(value, ',', [&capture](std::string_view item) {
    const std::string_view member = trimOptionalWhiteSpace(item);
    if (member.empty() || !std::ranges::all_of(member, common::isAsciiDigit)) {
      capture.held.failure = "invalid Content-Length value";
      return false;
    }
    const std::string_view length = common::withoutLeadingZeros(member);
    if (capture.reading.contentLength && *capture.reading.contentLength != length) {
      capture.held.failure = "conflicting Content-Length values";
      return false;
    }
    capture.reading.contentLength = std::string(length);
    return true;
  });
}

// At the end of the final answer's header block: the announced length, when it frames the body as it is
// kept (no Transfer-Encoding, which frames it instead, and no content coding, under which it counts the
// encoded bytes), must fit the limit.
bool endHeaderBlock(AnswerCapture& capture) {
  capture.reading.headerBlockEnded = true;
  if (!capture.reading.contentLength || capture.reading.transferEncoded || capture.reading.contentEncoded) return true;
  std::size_t length = 0;
  const std::string& digits = *capture.reading.contentLength;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || length > capture.limits.maxBodyBytes) {
    capture.held.failure = tooLarge(capture.limits.maxBodyBytes);
    return false;
  }
  capture.reading.announcedLength = length;
  return true;
}

// The capacity that the body grows to when it must hold `needed` bytes (at most the limit). An announced
// length that holds them is trusted up to half the limit; past that the buffer is made at the limit itself,
// whose pages cost nothing until the body reaches them, so that a body that overruns its announcement is
// never copied out of a buffer larger than half the limit. Otherwise twice the capacity so far, and the
// limit itself past half of it. A growth copies the body while the old buffer still holds it; growing only
// while the body is at most half the limit keeps the two within the limit, and an answer at the limit
// costs the limit once.
std::size_t bodyCapacityFor(const AnswerCapture& capture, std::size_t needed) {
  const std::size_t limit = capture.limits.maxBodyBytes;
  if (const std::optional<std::size_t> announced = capture.reading.announcedLength; announced && *announced >= needed) {
    return *announced <= limit / 2 ? *announced : limit;
  }
  const std::size_t capacity = capture.held.body.capacity();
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
  if (line.size() > capture.limits.maxHeaderBytes - capture.reading.headerBytes) {
    capture.held.failure =
        "response header fields too large (over " + std::to_string(capture.limits.maxHeaderBytes) + " bytes)";
    return false;
  }
  const bool firstLine = capture.reading.headerBytes == 0;
  capture.reading.headerBytes += line.size();
  // libcurl hands over a status line first, and again only after the block of an interim answer. It
  // hands over trailer lines as the server wrote them: one that looks like a status line is a trailer.
  if (line.starts_with("HTTP/") && (firstLine || (capture.reading.headerBlockEnded && capture.reading.interimAnswer))) {
    // A new answer: the interim one before it, if any, and its fields do not count.
    capture.held.location.reset();
    capture.reading.contentLength.reset();
    capture.reading.transferEncoded = false;
    capture.reading.contentEncoded = false;
    capture.held.undecodableCoding.reset();
    capture.reading.largeWindowCodings = 0;
    capture.held.transferCoding.reset();
    capture.reading.announcedLength.reset();
    capture.reading.headerBlockEnded = false;
    capture.reading.interimAnswer = isInterimStatusLine(line);
    return true;
  }
  // Trailer fields cannot frame the body that came before them, nor redirect it.
  if (capture.reading.headerBlockEnded) return true;
  if (withoutLineEnd(line).empty()) return endHeaderBlock(capture);
  if (const std::optional<std::string_view> length = fieldValue(line, "Content-Length")) {
    return takeContentLength(capture, *length);
  }
  if (const std::optional<std::string_view> transfer = fieldValue(line, "Transfer-Encoding")) {
    capture.reading.transferEncoded = true;
    if (!capture.held.transferCoding) capture.held.transferCoding = firstTransferCodingBesidesChunked(*transfer);
  } else if (const std::optional<std::string_view> codings = fieldValue(line, "Content-Encoding")) {
    capture.reading.contentEncoded = capture.reading.contentEncoded || namesContentCoding(*codings);
    capture.reading.largeWindowCodings += largeWindowCodings(*codings);
    if (!capture.held.undecodableCoding)
      capture.held.undecodableCoding = firstUndecodableCoding(*codings, capture.limits.decodableCodings);
  } else if (!capture.held.location) {
    if (const std::optional<std::string_view> location = fieldValue(line, "Location")) {
      capture.held.location = std::string(*location);
    }
  }
  return true;
}

std::string undecodableCodingCause(const AnswerCapture& capture) {
  // The coding's name is the server's text.
  const std::string coding = capture.limits.secrets != nullptr
                                 ? common::redactedCopy(*capture.held.undecodableCoding, *capture.limits.secrets)
                                 : *capture.held.undecodableCoding;
  return undecodableCodingCause(coding, capture.limits.decodableCodings);
}

std::string unsupportedTransferCodingCause(const AnswerCapture& capture, std::string_view coding) {
  return unsupportedTransferCodingCause(
      capture.limits.secrets != nullptr ? common::redactedCopy(coding, *capture.limits.secrets) : std::string(coding));
}

bool takeBodyBytes(AnswerCapture& capture, std::string_view bytes) {
  // libcurl 7 decodes a coding that the client declines (zstd, in either header), and a stack of large
  // windows: the answer is refused at its first bytes, before the decoders have filled their windows.
  if (capture.held.transferCoding) {
    capture.held.failure = unsupportedTransferCodingCause(capture, *capture.held.transferCoding);
    return false;
  }
  if (capture.held.undecodableCoding) {
    capture.held.failure = undecodableCodingCause(capture);
    return false;
  }
  if (capture.reading.largeWindowCodings > 1) {
    capture.held.failure = stackedLargeWindowCause();
    return false;
  }
  std::string& body = capture.held.body;
  if (bytes.size() > capture.limits.maxBodyBytes - body.size()) {
    capture.held.failure = tooLarge(capture.limits.maxBodyBytes);
    return false;
  }
  if (const std::size_t needed = body.size() + bytes.size(); needed > body.capacity()) {
    growBody(body, bodyCapacityFor(capture, needed));
  }
  body.append(bytes);
  return true;
}

}  // namespace http
