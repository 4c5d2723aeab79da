// Which content codings libcurl decodes, read from its feature bits, and the first of an answer that it cannot.
#include "http/content_coding.h"

#include <curl/curl.h>

#include <algorithm>

#include "common/text.h"

namespace http {

namespace {

bool isDecodable(std::string_view name, std::span<const std::string> decodable) {
  if (common::equalIgnoringAsciiCase(name, "identity") || common::equalIgnoringAsciiCase(name, "none")) return true;
  const bool gzip = std::ranges::find(decodable, "gzip") != decodable.end();
  if (gzip && common::equalIgnoringAsciiCase(name, "x-gzip")) return true;
  return std::ranges::any_of(
      decodable, [name](const std::string& coding) { return common::equalIgnoringAsciiCase(name, coding); });
}

}  // namespace

std::vector<std::string> decodableCodings(int curlFeatures) {
  std::vector<std::string> codings;
  if ((curlFeatures & CURL_VERSION_LIBZ) != 0) codings.insert(codings.end(), {"deflate", "gzip"});
  if ((curlFeatures & CURL_VERSION_BROTLI) != 0) codings.emplace_back("br");
  return codings;
}

std::string acceptEncoding(std::span<const std::string> decodable) {
  std::string value;
  for (const std::string& coding : decodable) value.append(value.empty() ? "" : ", ").append(coding);
  return value.empty() ? "identity" : value;
}

std::optional<std::string> firstUndecodableCoding(std::string_view value, std::span<const std::string> decodable) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view name = common::trimBytes(value.substr(0, comma), " \t");
    if (!name.empty() && !isDecodable(name, decodable)) return std::string(name);
    if (comma == std::string_view::npos) return std::nullopt;
    value.remove_prefix(comma + 1);
  }
}

bool namesContentCoding(std::string_view value) { return firstUndecodableCoding(value, {}).has_value(); }

std::string undecodableCodingCause(std::string_view coding, std::span<const std::string> decodable) {
  std::string cause = "response in an unsupported content coding " + common::quote(coding) + " (supported: ";
  if (decodable.empty()) cause.append("none");
  for (std::size_t i = 0; i < decodable.size(); ++i) cause.append(i == 0 ? "" : ", ").append(decodable[i]);
  return cause + ")";
}

}  // namespace http
