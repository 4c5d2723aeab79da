// Records that use every kind of field, for the codec's tests and fuzz targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

struct testInner {
  std::string Name{};
  std::string TaxID{};
  bool operator==(const testInner&) const = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("name", &testInner::Name), json::field("taxId", &testInner::TaxID)};
  }
};

struct testRecord {
  std::string Text{};
  std::int64_t Count = 0;
  std::string Note{};
  std::int64_t Total = 0;
  testInner Inner{};
  std::optional<testInner> Extra{};
  json::TextMap Tags{};
  json::RawValue Raw{};
  std::optional<std::string> Label{};
  std::optional<std::int64_t> Limit{};
  bool operator==(const testRecord&) const = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("text", &testRecord::Text),
                      json::field("count", &testRecord::Count),
                      json::omitEmptyField("note", &testRecord::Note),
                      json::omitEmptyField("total", &testRecord::Total),
                      json::field("inner", &testRecord::Inner),
                      json::omitEmptyField("extra", &testRecord::Extra),
                      json::omitEmptyField("tags", &testRecord::Tags),
                      json::omitEmptyField("raw", &testRecord::Raw),
                      json::omitEmptyField("label", &testRecord::Label),
                      json::omitEmptyField("limit", &testRecord::Limit)};
  }
};

// Keys that fold alike: "Name" folds like "name", and the Kelvin sign U+212A like "k". Each field
// that comes later is matched by its own spelling, every other spelling goes to the first.
struct testTwinKeys {
  std::string Lower{};
  std::string Capital{};
  std::string Letter{};
  std::string Kelvin{};
  bool operator==(const testTwinKeys&) const = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("name", &testTwinKeys::Lower), json::field("Name", &testTwinKeys::Capital),
                      json::field("k", &testTwinKeys::Letter), json::field("\u212A", &testTwinKeys::Kelvin)};
  }
};

// A record wrapped with a raw value beside it, the shape of a service answer.
struct testEnvelope {
  testRecord Data{};
  json::RawValue Error{};
  static constexpr auto jsonFields() {
    return std::tuple{json::field("data", &testEnvelope::Data), json::field("error", &testEnvelope::Error)};
  }
};
