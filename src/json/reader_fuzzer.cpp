// Fuzz target: arbitrary bodies through the reader and the validator, and the write-back of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.h"
#include "json/test_records.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  testEnvelope envelope;
  const bool read = json::readRecord(body, envelope).has_value();
  const bool valid = json::validateJson(body).has_value();
  if (read && !valid) std::abort();
  if (read) {
    // What was read writes back to a body that reads the same.
    testEnvelope again;
    if (!json::readRecord(json::writeRecord(envelope), again) || !(again.Data == envelope.Data)) std::abort();
    if (again.Error.bytes != (envelope.Error.bytes.empty() ? "null" : envelope.Error.bytes)) std::abort();
  }
  return 0;
}
