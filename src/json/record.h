// Describing a wire record once, as JSON keys bound to members, for both the writer and the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace json {

// The exact bytes of a JSON value as it stood in a body; empty when the key was absent.
struct RawValue {
  std::string bytes;
  bool operator==(const RawValue&) const = default;
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

// A field that is always written.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, false};
}

// A field that is left out when it is 0, the empty text, an absent record or an empty map.
template <class R, class M>
constexpr Field<R, M> omitEmptyField(std::string_view key, M R::*member) {
  return {key, member, true};
}

// A record describes its fields, in written order, with `static constexpr auto jsonFields()`.
template <class R>
concept Record = requires {
  R::jsonFields();
};

using TextMap = std::map<std::string, std::string>;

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
