// Writing a described record as one compact JSON object.
#pragma once

#include <string>

#include "json/codec.h"
#include "json/emitter.h"
#include "json/record.h"

namespace json {

// Appends the record as a JSON object, fields in their described order.
template <Record R>
void appendObject(std::string& out, const R& record) {
  out.push_back('{');
  bool first = true;
  forEachField<R>([&](const auto& field, std::size_t) {
    const auto& value = record.*(field.member);
    if (field.omitEmpty && isEmptyValue(value)) return;
    if (!first) out.push_back(',');
    first = false;
    appendString(out, field.key);
    out.push_back(':');
    writeValue(out, value);
  });
  out.push_back('}');
}

// The record as one compact JSON object, fields in their described order.
template <Record R>
std::string writeRecord(const R& record) {
  std::string out;
  appendObject(out, record);
  return out;
}

}  // namespace json
