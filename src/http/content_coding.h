// The content codings of answers (Content-Encoding): which ones the linked libcurl decodes, and naming the
// one of an answer that it cannot.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// The codings that the client decodes with a libcurl of these feature bits (curl_version_info's), by the
// names and in the order libcurl gives them: deflate and gzip with zlib, br with brotli. Never zstd: its
// decoder keeps a window of up to 128 MiB, which libcurl does not bound, beside the body.
std::vector<std::string> decodableCodings(int curlFeatures);

// The Accept-Encoding value that asks for `decodable`: "identity" when it is empty.
std::string acceptEncoding(std::span<const std::string> decodable);

// The first coding of the Content-Encoding value `value` that is none of `decodable`, of their aliases
// ("x-gzip") nor the identity ("identity", "none"), as libcurl reads the list: names between commas,
// blanks around them ignored, letter case too.
std::optional<std::string> firstUndecodableCoding(std::string_view value, std::span<const std::string> decodable);

// The first coding of the Transfer-Encoding value `value` besides "chunked", read as a Content-Encoding list.
// The client asks for none (it sends no TE), so a server may send none: libcurl 8 refuses any other itself,
// and libcurl 7 would decode those it knows (zstd among them) without a bound.
std::optional<std::string> firstTransferCodingBesidesChunked(std::string_view value);

// The transfer coding that libcurl's own refusal `message` names ("Unsolicited Transfer-Encoding (zstd)
// found", "A Transfer-Encoding (compress) was listed after chunked"), if it is one.
std::optional<std::string> transferCodingRefusedIn(std::string_view message);

// The cause of the transport error for an answer in the transfer coding `coding`.
std::string unsupportedTransferCodingCause(std::string_view coding);

// How many codings of a Content-Encoding value keep a large window: br, whose decoder holds up to 16 MiB of
// it (deflate and gzip hold 32 KiB). One such layer in all keeps an answer within its bound; libcurl would
// decode five.
std::size_t largeWindowCodings(std::string_view value);

// The cause of the transport error for an answer in more than one coding with a large window.
std::string stackedLargeWindowCause();

// Whether the Content-Encoding value `value` names any coding besides the identity.
bool namesContentCoding(std::string_view value);

// The cause of the transport error for an answer in `coding`.
std::string undecodableCodingCause(std::string_view coding, std::span<const std::string> decodable);

}  // namespace http
