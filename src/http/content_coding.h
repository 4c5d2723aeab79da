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

// Whether the Content-Encoding value `value` names any coding besides the identity.
bool namesContentCoding(std::string_view value);

// The cause of the transport error for an answer in `coding`.
std::string undecodableCodingCause(std::string_view coding, std::span<const std::string> decodable);

}  // namespace http
