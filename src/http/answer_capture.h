// What the transport keeps of an answer while libcurl reads it: its body within a limit, its Location, and
// whether its framing holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct AnswerCapture {
  std::size_t maxBodyBytes = 0;
  std::size_t maxHeaderBytes = 0;
  std::size_t headerBytes = 0;  // of every header line so far: interim answers, the final one, trailers
  std::string body;
  std::optional<std::string> location;       // the first Location header of the answer, trimmed
  std::optional<std::string> contentLength;  // its Content-Length, in digits without leading zeros
  bool inTrailers = false;                   // the header block has ended: what follows is trailer fields
  bool interimAnswer = false;                // the last status line was a 1xx: another answer follows it
  // Why the answer is refused (the cause of the transport error); the transfer stops as soon as it is set.
  std::optional<std::string> failure;
};

// Takes one header line as libcurl hands it over (status line, field, the empty line that ends the
// block, or a trailer field), line end included. False: stop the transfer, `failure` says why: past
// `maxHeaderBytes` in all, or a Content-Length that breaks the framing.
bool takeHeaderLine(AnswerCapture& capture, std::string_view line);

// Takes the next bytes of the body. False: stop the transfer, `failure` says why.
bool takeBodyBytes(AnswerCapture& capture, std::string_view bytes);

}  // namespace http
