// Writing a described record as one compact JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace json {

// Appends `text` as a JSON string: quotes, escapes, and \ufffd for each byte that is not UTF-8.
void appendString(std::string& out, std::string_view text);
void appendInteger(std::string& out, std::int64_t value);

template <class M>
bool isEmptyValue(const M& value) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, TextMap>) {
    return value.empty();
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return value == 0;
  } else if constexpr (std::is_same_v<M, RawValue>) {
    return value.bytes.empty();
  } else if constexpr (Record<M>) {
    return false;
  } else {
    return !value.has_value();
  }
}

template <Record R>
void appendObject(std::string& out, const R& record);

template <class M>
void appendValue(std::string& out, const M& value) {
  if constexpr (std::is_same_v<M, std::string>) {
    appendString(out, value);
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    appendInteger(out, value);
  } else if constexpr (std::is_same_v<M, RawValue>) {
    out.append(value.bytes.empty() ? std::string_view("null") : std::string_view(value.bytes));
  } else if constexpr (std::is_same_v<M, TextMap>) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, text] : value) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      appendString(out, text);
    }
    out.push_back('}');
  } else if constexpr (Record<M>) {
    appendObject(out, value);
  } else {
    if (value.has_value()) {
      appendValue(out, *value);
    } else {
      out.append("null");
    }
  }
}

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
    appendValue(out, value);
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
