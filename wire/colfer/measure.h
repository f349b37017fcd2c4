/*
 * Computes the exact byte length of a record's encoding and enforces its group's size and list
 * limits along the way. measure starts each record at one byte, then folds measure_field over the
 * schema's fields in declaration order, so every field adds to one shared running total. Nested
 * records recurse through measure with a fresh total of their own. The first limit breach stores
 * an Error in err and returns false, and the && fold then skips every later field.
 */
#pragma once
// The exact length of a record's encoding, with the limit checks that encoding needs.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "wire/colfer/field_types.h"
#include "wire/colfer/messages.h"

namespace wire::colfer::detail {

template <class R>
bool measure(const R& rec, std::uint64_t& total, std::optional<Error>& err);

// Adds one field's encoded length to total; a default value (false, 0, empty, null) adds nothing.
// For uint16, 300 adds 3, 5 adds 2 and 0 adds 0.
template <class R, class F>
bool measure_field([[maybe_unused]] const F& field, const R& rec, std::uint64_t& total, std::optional<Error>& err) {
  using T = value_t<F>;
  using S = Schema<R>;
  const T& v = rec.*F::member;
  if constexpr (std::is_same_v<T, bool>) {
    total += v ? 1 : 0;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    total += v != 0 ? 2 : 0;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    total += v >= 256 ? 3 : v != 0 ? 2 : 0;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    if (v != 0) total += 1 + varint_len(static_cast<std::uint32_t>(magnitude(v)));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v != 0) total += 1 + varint56_len(magnitude(v));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Values above uint64_varint_max take a fixed 9 bytes instead of a header plus a varint.
    if (v != 0) total += v > uint64_varint_max ? 9 : 1 + varint_len(v);
  } else if constexpr (std::is_same_v<T, float>) {
    total += v != 0 ? 5 : 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.empty()) {
      if (v.size() > S::group.size_max) {
        err = field_exceeds<R>(field.name, S::group.size_max, "bytes");
        return false;
      }
      // Header, length varint and raw bytes. Only the string's own length is checked against
      // size_max here; the record total is checked in measure.
      total += 1 + varint_len(v.size()) + v.size();
    }
  } else if constexpr (nested_of<T>::optional) {
    if (v) {
      std::uint64_t inner = 0;
      if (!measure(*v, inner, err)) return false;
      total += 1 + inner;
    }
  } else if constexpr (nested_of<T>::list) {
    if (!v.empty()) {
      if (v.size() > S::group.list_max) {
        err = field_exceeds<R>(field.name, S::group.list_max, "elements");
        return false;
      }
      total += 1 + varint_len(v.size());
      for (const auto& element : v) {
        if (!element) {
          // A null element still takes one byte.
          total += 1;
          continue;
        }
        std::uint64_t inner = 0;
        if (!measure(*element, inner, err)) return false;
        total += inner;
      }
      // total is the running length of the whole record so far, not only this list.
      if (total > S::group.size_max) {
        err = struct_size_exceeds<R>();
        return false;
      }
    }
  } else {
    static_assert(is_field_type<T>, "unsupported field type");
  }
  return true;
}

template <class R>
bool measure(const R& rec, std::uint64_t& total, std::optional<Error>& err) {
  using S = Schema<R>;
  static_assert(valid_schema<R>(), "fields must be declared in ascending index order");
  // The count starts at one byte before any field, so each nested record's inner length includes
  // that byte too.
  total = 1;
  const bool ok = std::apply(
      [&](const auto&... field) { return (measure_field<R>(field, rec, total, err) && ...); }, S::fields);
  if (!ok) return false;
  if (total > S::group.size_max) {
    err = struct_exceeds<R>();
    return false;
  }
  return true;
}

}  // namespace wire::colfer::detail
