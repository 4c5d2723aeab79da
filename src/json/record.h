// Describing a wire record once, as JSON keys bound to members, for both the writer and the reader.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/codec.h"

namespace json {

template <class R, class M>
struct Field {
  static_assert(Supported<M>,
                "json::field: this member type has no JSON codec; supported: std::string, std::int64_t, "
                "json::RawValue, json::TextMap, records with jsonFields(), std::optional of these");
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

// A field that is always written.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, false};
}

// A field that is left out when it is 0, the empty text, an absent value or an empty map.
template <class R, class M>
constexpr Field<R, M> omitEmptyField(std::string_view key, M R::*member) {
  return {key, member, true};
}

// Calls visit(field, index) for each field of R's description, in order.
template <Record R, class Visit>
constexpr void forEachField(Visit&& visit) {
  constexpr auto fields = R::jsonFields();
  [&]<std::size_t... I>(std::index_sequence<I...>) { (visit(std::get<I>(fields), I), ...); }
  (std::make_index_sequence<std::tuple_size_v<decltype(fields)>>());
}

template <Record R>
constexpr std::size_t fieldCount() {
  return std::tuple_size_v<decltype(R::jsonFields())>;
}

}  // namespace json
