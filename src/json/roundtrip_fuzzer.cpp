// Fuzz target: records built from the input are written and read back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "json/reader.h"
#include "json/test_records.h"
#include "json/writer.h"

namespace {

// What a text becomes on the way: each byte that is not UTF-8 turns into U+FFFD.
std::string asRead(const std::string& text) {
  // Decodes rune by rune and encodes again, so valid text comes out unchanged and the expectation
  // does not rest on the scanner's own string code.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const common::Rune rune = common::decodeRune(text, i);
    common::appendUtf8(out, rune.codePoint);
    i += rune.length;
  }
  return out;
}

testInner inner(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(64);
  return {std::move(name), input.ConsumeRandomLengthString(64)};
}

}  // namespace

// Once the input runs out the provider hands back default values, so even an empty input builds a
// whole record. Raw is not set here and stays empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  testRecord record;
  record.Text = input.ConsumeRandomLengthString(256);
  record.Count = input.ConsumeIntegral<std::int64_t>();
  record.Note = input.ConsumeRandomLengthString(64);
  record.Total = input.ConsumeIntegral<std::int64_t>();
  record.Inner = inner(input);
  if (input.ConsumeBool()) record.Extra = inner(input);
  // Up to four entries are drawn, but equal keys overwrite each other, so the map may end up
  // smaller.
  for (int n = input.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    std::string key = input.ConsumeRandomLengthString(16);
    record.Tags[key] = input.ConsumeRandomLengthString(32);
  }
  // An optional holding "" or 0 differs from an absent one in the final comparison, so presence
  // has to survive the trip too.
  if (input.ConsumeBool()) record.Label = input.ConsumeRandomLengthString(32);
  if (input.ConsumeBool()) record.Limit = input.ConsumeIntegral<std::int64_t>();

  const std::string written = json::writeRecord(record);
  if (!json::validateJson(written)) std::abort();

  testRecord expected = record;
  for (std::string* text : {&expected.Text, &expected.Note, &expected.Inner.Name, &expected.Inner.TaxID}) {
    *text = asRead(*text);
  }
  if (expected.Extra) {
    expected.Extra->Name = asRead(expected.Extra->Name);
    expected.Extra->TaxID = asRead(expected.Extra->TaxID);
  }
  if (expected.Label) *expected.Label = asRead(*expected.Label);
  // Rebuilt rather than edited, because the keys change as well. Two keys that differ just in
  // invalid bytes become one here, and the later value wins.
  expected.Tags.clear();
  for (const auto& [key, value] : record.Tags) expected.Tags[asRead(key)] = asRead(value);

  testRecord back;
  if (!json::readRecord(written, back) || !(back == expected)) std::abort();
  return 0;
}
