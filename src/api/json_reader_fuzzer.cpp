// Fuzz target: arbitrary bodies through the reader, the validator and the error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/api_error.h"
#include "api/json_reader.h"
#include "api/json_test_records.h"
#include "api/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  testEnvelope envelope;
  const bool read = readJson(body, envelope).has_value();
  const bool valid = json::validateJson(body).has_value();
  if (read && !valid) std::abort();
  (void)sanitizeAPIError(body);
  if (read) {
    (void)sanitizeAPIError(envelope.Error.bytes);
    // What was read writes back to a body that reads the same.
    testEnvelope again;
    if (!readJson(writeJson(envelope), again) || !(again.Data == envelope.Data)) std::abort();
    if (again.Error.bytes != (envelope.Error.bytes.empty() ? "null" : envelope.Error.bytes)) std::abort();
  }
  return 0;
}
