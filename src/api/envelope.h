// The response envelope that every answer of the service comes in, and its reported-error test.
#pragma once

#include <tuple>

#include "json/record.h"

namespace api {

template <class T>
struct apiEnvelope {
  T Data;
  json::RawValue Error;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("data", &apiEnvelope::Data), json::field("error", &apiEnvelope::Error)};
  }
};

// Whether an envelope's raw "error" value reports an error: present and not null.
inline bool isReportedError(const json::RawValue& raw) { return !raw.bytes.empty() && raw.bytes != "null"; }

template <class T>
bool hasReportedError(const apiEnvelope<T>& envelope) {
  return isReportedError(envelope.Error);
}

}  // namespace api
