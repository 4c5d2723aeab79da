// Matching an object's keys to a record's fields: exactly, or else under simple case folding.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"

namespace json {

// An object key under simple case folding.
std::string foldKey(std::string_view key);

// The index of the first of `keys` that equals `key`, or else of the first whose folded form (its
// entry in `folded`) equals key's; keys.size() when none does.
std::size_t matchKey(std::string_view key, std::span<const std::string_view> keys, std::span<const std::string> folded);

template <Record R>
struct FieldKeys {
  std::array<std::string_view, fieldCount<R>()> keys;
  std::array<std::string, fieldCount<R>()> folded;
};

// The keys of R's fields as described and folded, made once per record type.
template <Record R>
const FieldKeys<R>& fieldKeys() {
  static const FieldKeys<R> table = [] {
    FieldKeys<R> made;
    forEachField<R>([&](const auto& field, std::size_t index) {
      made.keys[index] = field.key;
      made.folded[index] = foldKey(field.key);
    });
    return made;
  }();
  return table;
}

// The index of the field of R that the object key `key` names; fieldCount<R>() when none does.
template <Record R>
std::size_t findField(std::string_view key) {
  const FieldKeys<R>& table = fieldKeys<R>();
  return matchKey(key, table.keys, table.folded);
}

}  // namespace json
