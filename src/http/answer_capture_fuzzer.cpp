// Fuzz target: an answer's header lines and body pieces, handed over one by one as libcurl hands them.
//
// Input: one byte that picks the body and header limits, then items until the input ends. An item that
// starts with a zero byte is a body piece: the next byte is its length, and that many bytes (fewer at the
// end of the input) follow. Any other item is a header line, up to and including its line feed.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/answer_capture.h"
#include "http/policy.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The limits an input may pick: the edges, a few small ones that the input can reach, and the real ones.
const std::size_t bodyLimits[] = {0, 1, 15, 16, 100, 1000, 4096, http::ExchangePolicy{}.maxBodyBytes};
const std::size_t headerLimits[] = {0, 1, 20, 64, 256, 1024, 4096, http::ExchangePolicy{}.maxHeaderBytes};

std::string_view takeItem(std::string_view& input, std::size_t size) {
  const std::string_view item = input.substr(0, size);
  input.remove_prefix(item.size());
  return item;
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isLocationField(std::string_view line) {
  constexpr std::string_view name = "location:";
  return line.size() >= name.size() && std::ranges::equal(line.substr(0, name.size()), name, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool isInterimStatusLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && line.size() >= space + 4 && line[space + 1] == '1' &&
         std::isdigit(static_cast<unsigned char>(line[space + 2])) &&
         std::isdigit(static_cast<unsigned char>(line[space + 3]));
}

// Where the answer's redirect goes, told apart from the capture: the first Location field of the final
// answer's header block. libcurl hands over a status line first, and again only after the block of an
// interim (1xx) answer; a line that looks like one anywhere else is a field, or after the final
// answer's block a trailer, and trailers redirect nothing.
struct LocationModel {
  bool begun = false;
  bool interim = false;
  bool blockEnded = false;
  std::optional<std::string> location;

  void take(std::string_view line) {
    const std::string_view content = withoutLineEnd(line);
    if (line.starts_with("HTTP/") && (!begun || (blockEnded && interim))) {
      *this = {};
      interim = isInterimStatusLine(line);
    } else if (content.empty()) {
      blockEnded = true;
    } else if (!blockEnded && !location && isLocationField(content)) {
      location = std::string(trimmedSpacesAndTabs(content.substr(9)));
    }
    begun = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  http::AnswerCapture capture;
  capture.limits.maxBodyBytes = bodyLimits[data[0] & 7];
  capture.limits.maxHeaderBytes = headerLimits[(data[0] >> 3) & 7];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::size_t headerBytes = 0;
  std::string body;
  LocationModel model;
  while (!input.empty()) {
    bool taken = false;
    if (input.front() == '\0') {
      input.remove_prefix(1);
      const std::size_t length = input.empty() ? 0 : static_cast<unsigned char>(input.front());
      input.remove_prefix(input.empty() ? 0 : 1);
      const std::string_view piece = takeItem(input, length);
      taken = http::takeBodyBytes(capture, piece);
      // The body is never longer than its limit, and what is kept is every accepted piece in order, in
      // no more memory than the limit (a string's first heap buffer is never smaller than twice its
      // inline one).
      if (body.size() + piece.size() > capture.limits.maxBodyBytes) check(!taken);
      if (taken) {
        body.append(piece);
        check(capture.held.body == body);
        check(capture.held.body.capacity() <= std::max(capture.limits.maxBodyBytes, 2 * std::string().capacity()));
      }
    } else {
      const std::size_t end = input.find('\n');
      const std::string_view line = takeItem(input, end == std::string_view::npos ? input.size() : end + 1);
      taken = http::takeHeaderLine(capture, line);
      // Every header line counts against one limit, whatever its place in the answer.
      if (headerBytes + line.size() > capture.limits.maxHeaderBytes) check(!taken);
      if (taken) {
        headerBytes += line.size();
        model.take(line);
        check(capture.held.location == model.location);
      }
    }
    // A refusal always says why, and an accepted piece leaves no cause behind.
    check(taken != capture.held.failure.has_value());
    // libcurl stops the transfer at the first refusal.
    if (!taken) break;
  }
  return 0;
}
