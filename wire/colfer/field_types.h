/*
 * Holds what encoding and decoding share: the end byte and flag bit, traits that find a field's
 * member type and sort it into scalar, string, nested record or list of records, and the varint
 * size arithmetic. valid_schema reports whether a schema's field indices strictly ascend.
 */
#pragma once
// The field types a record may declare, and the arithmetic of their encoded sizes.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "wire/colfer/schema.h"

namespace wire::colfer::detail {

// A header equal to this byte ends a record, so field indices must stay below it.
constexpr std::uint8_t end_byte = 0x7F;
constexpr std::uint8_t flag = 0x80;

template <class C, class T>
T member_type_of(T C::*);
template <class F>
using value_t = decltype(member_type_of(F::member));

// Only optional<R> and vector<optional<R>> count as nested; a bare R or a vector of plain R is not
// a field type and trips the static_assert.
template <class T>
struct nested_of {
  static constexpr bool optional = false;
  static constexpr bool list = false;
};
template <class R>
struct nested_of<std::optional<R>> {
  static constexpr bool optional = true;
  static constexpr bool list = false;
  using type = R;
};
template <class R>
struct nested_of<std::vector<std::optional<R>>> {
  static constexpr bool optional = false;
  static constexpr bool list = true;
  using type = R;
};

template <class T>
constexpr bool is_scalar_field =
    std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float>;

template <class T>
constexpr bool is_field_type = is_scalar_field<T> || std::is_same_v<T, std::string> ||
                               nested_of<T>::optional || nested_of<T>::list;

template <class Fields, std::size_t... I>
constexpr bool ascending(std::index_sequence<I...>) {
  int last = -1;
  bool ok = true;
  ((ok = ok && std::tuple_element_t<I, Fields>::index > last,
    last = std::tuple_element_t<I, Fields>::index),
   ...);
  return ok;
}

template <class R>
constexpr bool valid_schema() {
  using Fields = std::remove_cv_t<decltype(Schema<R>::fields)>;
  return ascending<Fields>(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// Bytes of a varint by the bit width of its value.
constexpr auto varint_len_by_width = [] {
  std::array<std::uint8_t, 65> t{};
  // Each byte carries seven bits, so a 14-bit value takes (14 + 6) / 7 = 2 bytes. Width 0, the
  // value zero, still takes one byte.
  for (std::size_t w = 0; w < t.size(); ++w) t[w] = static_cast<std::uint8_t>(w == 0 ? 1 : (w + 6) / 7);
  return t;
}();

constexpr std::size_t varint_len(std::uint64_t x) { return varint_len_by_width[std::bit_width(x)]; }

// int64 magnitudes keep at most eight 7-bit groups; a ninth byte holds the top eight bits.
constexpr std::size_t varint56_len(std::uint64_t x) { return std::min<std::size_t>(varint_len(x), 9); }

// Values up to 49 bits fit in seven varint bytes; anything wider is written as eight fixed bytes.
constexpr std::uint64_t uint64_varint_max = (std::uint64_t{1} << 49) - 1;

template <class T>
constexpr std::uint64_t magnitude(T v) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(v);
  // Negating in the unsigned type keeps the minimum value in range: INT32_MIN gives 2^31.
  return v < 0 ? static_cast<U>(U{0} - u) : u;
}

}  // namespace wire::colfer::detail
