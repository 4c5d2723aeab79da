// Fuzz target: the text made of a reported error, for any raw value and any envelope around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "api/envelope.h"
#include "json/reader.h"

namespace {

struct anyData {
  static constexpr auto jsonFields() { return std::tuple{}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string text = api::sanitizeAPIError(body);
  // Only a value that reports nothing gives no text.
  if (text.empty() && api::isReportedError(json::RawValue{std::string(body)})) std::abort();
  api::apiEnvelope<anyData> envelope;
  if (json::readRecord(body, envelope)) {
    const std::string fromEnvelope = api::sanitizeAPIError(envelope.Error.bytes);
    if (fromEnvelope.empty() != !api::hasReportedError(envelope)) std::abort();
  }
  return 0;
}
