// What the transport keeps of an answer while libcurl reads it: its body within a limit, its Location, and
// whether its framing holds.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/redaction.h"

namespace http {

// What the transport keeps of one answer, in three records: the limits that the transport sets before the
// answer comes, what the answer held (for the exchange), and how far the reading of its header block has
// gone (for this file's functions; the exchange only asks whether the block has ended).
struct AnswerCapture {
  // The limits, given before the answer comes.
  struct Limits {
    std::size_t maxBodyBytes = 0;  // of the body as decoded, whatever its content coding
    std::size_t maxHeaderBytes = 0;
    std::span<const std::string> decodableCodings;  // the content codings that libcurl decodes
    const common::Secrets* secrets = nullptr;       // taken out of what a cause quotes of the answer
  };

  // What the answer held.
  struct Held {
    std::string body{};
    std::optional<std::string> location{};           // the first Location header of the answer, trimmed
    std::optional<std::string> undecodableCoding{};  // the first of its content codings that libcurl cannot decode
    std::optional<std::string> transferCoding{};     // the first of its transfer codings besides chunked
    // Why the answer is refused: only the cause of the transport error. It is set where a take function
    // returns false, and that false, never this field, is what stops the transfer.
    std::optional<std::string> failure{};
  };

  // The reading of the header block so far.
  struct Reading {
    std::size_t headerBytes = 0;  // of every header line so far: interim answers, the final one, trailers
    std::optional<std::string> contentLength{};  // its Content-Length, in digits without leading zeros
    bool transferEncoded = false;                // it has a Transfer-Encoding, which frames the body instead
    bool contentEncoded = false;                 // it has a content coding: its length counts encoded bytes
    std::size_t largeWindowCodings = 0;          // of its content codings, those whose decoder keeps a large window
    // The body's length as announced, once the header block has ended and only when the length counts the
    // body's bytes as they are kept; it sizes the body's buffer.
    std::optional<std::size_t> announcedLength{};
    bool headerBlockEnded = false;  // the header block has ended: what follows is trailer fields
    bool interimAnswer = false;     // the last status line was a 1xx: another answer follows it
  };

  Limits limits{};
  Held held{};
  Reading reading{};
};

// Both take functions return false to stop the transfer; `held.failure` then says why, and is only that
// cause: the caller stops on the false, never on the field.

// Takes one header line as libcurl hands it over (status line, field, the empty line that ends the
// block, or a trailer field), line end included. False: stop the transfer, `held.failure` says why: past
// `maxHeaderBytes` in all, a Content-Length that breaks the framing, or one past `maxBodyBytes` (once the
// block has ended, unless a Transfer-Encoding or a content coding makes it count other bytes).
bool takeHeaderLine(AnswerCapture& capture, std::string_view line);

// Takes the next bytes of the body, as decoded. False: stop the transfer, `held.failure` says why.
bool takeBodyBytes(AnswerCapture& capture, std::string_view bytes);

// The cause for the answer's undecodable coding, which it must have.
std::string undecodableCodingCause(const AnswerCapture& capture);

// The cause for the transfer coding `coding` of the answer (the server's text, which it redacts).
std::string unsupportedTransferCodingCause(const AnswerCapture& capture, std::string_view coding);

}  // namespace http
