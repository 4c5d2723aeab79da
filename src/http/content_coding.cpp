// Which content codings libcurl decodes, read from its feature bits, and the first of an answer that it cannot.
#include "http/content_coding.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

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

// Calls `visit` with each coding named by `value`, as libcurl reads the list: names between commas, blanks
// around them ignored; stops at the first for which it returns true, and returns that one.
template <class Visit>
std::optional<std::string_view> findCoding(std::string_view value, Visit visit) {
  std::optional<std::string_view> found;
  (void)common::anyListItem(value, ',', [&](std::string_view item) {
    const std::string_view name = common::trimBytes(item, " \t");
    if (name.empty() || !visit(name)) return false;
    found = name;
    return true;
  });
  return found;
}

std::optional<std::string> owned(std::optional<std::string_view> name) {
  return name ? std::optional<std::string>(*name) : std::nullopt;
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
  return owned(findCoding(value, [decodable](std::string_view name) { return !isDecodable(name, decodable); }));
}

std::optional<std::string> firstTransferCodingBesidesChunked(std::string_view value) {
  return owned(
      findCoding(value, [](std::string_view name) { return !common::equalIgnoringAsciiCase(name, "chunked"); }));
}

std::optional<std::string> transferCodingRefusedIn(std::string_view message) {
  for (const auto& [before, after] :
       {std::pair<std::string_view, std::string_view>{"Unsolicited Transfer-Encoding (", ") found"},
        {"A Transfer-Encoding (", ") was listed after chunked"}}) {
    if (message.size() > before.size() + after.size() && message.starts_with(before) && message.ends_with(after)) {
      return std::string(message.substr(before.size(), message.size() - before.size() - after.size()));
    }
  }
  return std::nullopt;
}

std::string unsupportedTransferCodingCause(std::string_view coding) {
  return "response in an unsupported transfer coding " + common::quote(coding) + " (supported: chunked)";
}

std::size_t largeWindowCodings(std::string_view value) {
  std::size_t count = 0;
  (void)findCoding(value, [&count](std::string_view name) {
    if (common::equalIgnoringAsciiCase(name, "br")) ++count;
    return false;
  });
  return count;
}

std::string stackedLargeWindowCause() {
  return "response in more than one brotli coding (at most one is decoded, for the memory of its window)";
}

bool namesContentCoding(std::string_view value) { return firstUndecodableCoding(value, {}).has_value(); }

std::string undecodableCodingCause(std::string_view coding, std::span<const std::string> decodable) {
  std::string cause = "response in an unsupported content coding " + common::quote(coding) + " (supported: ";
  if (decodable.empty()) cause.append("none");
  for (std::size_t i = 0; i < decodable.size(); ++i) cause.append(i == 0 ? "" : ", ").append(decodable[i]);
  return cause + ")";
}

}  // namespace http
