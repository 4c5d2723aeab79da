// Matching an object's keys to a record's fields: exactly, or else under simple case folding.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/text.h"
#include "json/record.h"

namespace json {

// The index of the first of `keys` that equals `key`, or else of the first whose folded form (its
// entry in `folded`) equals key's; keys.size() when none does.
common::Result<std::size_t> matchKey(std::string_view key, std::span<const std::string_view> keys,
                                     std::span<const std::string> folded);

template <Record R>
struct FieldKeys {
  std::array<std::string_view, fieldCount<R>()> keys;
  std::array<std::string, fieldCount<R>()> folded;
};

// The keys of R's fields as described and folded, made once per record type (or the error of folding them).
template <Record R>
const common::Result<FieldKeys<R>>& fieldKeys() {
  static const common::Result<FieldKeys<R>> table = []() -> common::Result<FieldKeys<R>> {
    FieldKeys<R> made;
    common::Status folded;
    forEachField<R>([&](const auto& field, std::size_t index) {
      made.keys[index] = field.key;
      common::Result<std::string> key = common::foldCaseSimple(field.key);
      if (key) made.folded[index] = std::move(*key);
      if (!key && folded) folded = key.takeError();
    });
    if (!folded) return folded.takeError();
    return made;
  }();
  return table;
}

// The index of the field of R that the object key `key` names; fieldCount<R>() when none does.
template <Record R>
common::Result<std::size_t> findField(std::string_view key) {
  const common::Result<FieldKeys<R>>& table = fieldKeys<R>();
  if (!table) return common::fail(table.error());
  return matchKey(key, table->keys, table->folded);
}

}  // namespace json
