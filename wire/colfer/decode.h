#pragma once
// Reading one record from the front of the data into an existing record.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "wire/colfer/field_types.h"
#include "wire/colfer/messages.h"
#include "wire/colfer/result.h"

namespace wire::colfer::detail {

// Reads only inside [data, data + size); positions are relative to the start of the
// record being decoded, as are the offsets it reports. The reader is a local of each record's
// decoder and is never handed to out-of-line code, so it lives in registers; errors go to `err`.

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  std::uint8_t header;
};

template <class R>
[[gnu::noinline, gnu::cold]] bool out_of_data(std::optional<Error>& err, std::uint64_t wanted) {
  if (wanted >= Schema<R>::group.size_max)
    err = struct_size_exceeds<R>();
  else
    err = Error::end_of_data(Schema<R>::group.group);
  return false;
}

// The header of the next field, at the position just after a value.
template <class R>
[[gnu::always_inline]] inline bool next_header(Reader& in, std::optional<Error>& err) {
  if (in.pos >= in.size) return out_of_data<R>(err, in.pos);
  in.header = in.data[in.pos++];
  return true;
}

// A value of n bytes and the header after it.
template <class R>
[[gnu::always_inline]] inline bool fixed(Reader& in, std::size_t n, std::uint64_t& value, std::optional<Error>& err) {
  if (in.pos + n >= in.size) return out_of_data<R>(err, in.pos + n);
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x = x << 8 | in.data[in.pos + i];
  value = x;
  in.pos += n;
  in.header = in.data[in.pos++];
  return true;
}

// Lengths, counts and int32: continuation bytes are read as long as they come, bits past
// the width of the result are dropped.
template <class R, class U>
[[gnu::always_inline]] inline bool open_varint(Reader& in, U& value, std::optional<Error>& err) {
  constexpr unsigned width = sizeof(U) * 8;
  U x = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (in.pos >= in.size) return out_of_data<R>(err, in.pos);
    const std::uint8_t b = in.data[in.pos++];
    if (shift < width) x |= static_cast<U>(static_cast<U>(b & 0x7F) << shift);
    if (b < 0x80) break;
  }
  value = x;
  return true;
}

// int64 and uint64: at most nine bytes, the ninth taken whole.
template <class R>
[[gnu::always_inline]] inline bool varint56(Reader& in, std::uint64_t& value, std::optional<Error>& err) {
  std::uint64_t x = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (in.pos >= in.size) return out_of_data<R>(err, in.pos);
    const std::uint64_t b = in.data[in.pos++];
    if (shift == 56) {
      x |= b << 56;
      break;
    }
    x |= (b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  value = x;
  return true;
}

template <class R>
bool decode(R& rec, const std::uint8_t* data, std::size_t size, std::size_t& count, std::optional<Error>& err);

// An inner record's running out of data counts against the outer record's size limit.
template <class R>
[[gnu::noinline, gnu::cold]] bool inner_failed(std::size_t size, std::optional<Error>& err) {
  if (err->is_end_of_data() && size >= Schema<R>::group.size_max) err = nested_size_exceeds<R>();
  return false;
}

template <class R>
[[gnu::noinline, gnu::cold]] bool limit_exceeded(std::optional<Error>& err, std::string_view field,
                                                 const char* what, std::uint64_t got, std::uint64_t limit,
                                                 const char* unit) {
  err = read_exceeds<R>(field, what, got, limit, unit);
  return false;
}

template <class R, class F>
bool decode_field([[maybe_unused]] const F& field, R& rec, Reader& in, std::optional<Error>& err) {
  using T = value_t<F>;
  using S = Schema<R>;
  constexpr auto header = static_cast<std::uint8_t>(F::index);
  T& v = rec.*F::member;

  if constexpr (std::is_same_v<T, bool>) {
    if (in.header != header) return true;
    v = true;
    return next_header<R>(in, err);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (in.header != header) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, 1, x, err)) return false;
    v = static_cast<std::uint8_t>(x);
    return true;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, in.header == header ? 2 : 1, x, err)) return false;
    v = static_cast<std::uint16_t>(x);
    return true;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    const bool negative = in.header != header;
    std::uint32_t x = 0;
    if (!open_varint<R>(in, x, err)) return false;
    v = static_cast<std::int32_t>(negative ? 0u - x : x);
    return next_header<R>(in, err);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    const bool negative = in.header != header;
    std::uint64_t x = 0;
    if (!varint56<R>(in, x, err)) return false;
    v = static_cast<std::int64_t>(negative ? 0u - x : x);
    return next_header<R>(in, err);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    std::uint64_t x = 0;
    if (in.header == header) {
      if (!varint56<R>(in, x, err)) return false;
      v = x;
      return next_header<R>(in, err);
    }
    if (in.header == (header | flag)) {
      if (!fixed<R>(in, 8, x, err)) return false;
      v = x;
    }
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    if (in.header != header) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, 4, x, err)) return false;
    v = std::bit_cast<float>(static_cast<std::uint32_t>(x));
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (in.header != header) return true;
    std::uint64_t n = 0;
    if (!open_varint<R>(in, n, err)) return false;
    if (n > S::group.size_max) return limit_exceeded<R>(err, field.name, "size", n, S::group.size_max, "bytes");
    if (in.pos + n >= in.size) return out_of_data<R>(err, in.pos + n);
    const auto* text = reinterpret_cast<const char*>(in.data + in.pos);
    // A string too small for the text is replaced by one built to size: cheaper than growing it.
    if (v.capacity() < n)
      v = std::string(text, static_cast<std::size_t>(n));
    else
      v.assign(text, static_cast<std::size_t>(n));
    in.pos += static_cast<std::size_t>(n);
    in.header = in.data[in.pos++];
    return true;
  } else if constexpr (nested_of<T>::optional) {
    if (in.header != header) return true;
    std::size_t n = 0;
    if (!decode(v.emplace(), in.data + in.pos, in.size - in.pos, n, err)) return inner_failed<R>(in.size, err);
    in.pos += n;
    return next_header<R>(in, err);
  } else if constexpr (nested_of<T>::list) {
    if (in.header != header) return true;
    std::uint64_t count = 0;
    if (!open_varint<R>(in, count, err)) return false;
    if (count > S::group.list_max)
      return limit_exceeded<R>(err, field.name, "length", count, S::group.list_max, "elements");
    // Every element takes at least one byte, so no more elements than bytes left can decode:
    // storage beyond that would only be taken for a list that is bound to fail. When the count
    // is larger, the elements that fit use up every byte and the next one finds no data at all.
    using Element = typename nested_of<T>::type;
    const std::size_t fitting = static_cast<std::size_t>(std::min<std::uint64_t>(count, in.size - in.pos));
    T list(fitting);
    for (auto& element : list) {
      std::size_t n = 0;
      if (!decode(element.emplace(), in.data + in.pos, in.size - in.pos, n, err))
        return inner_failed<R>(in.size, err);
      in.pos += n;
    }
    if (count > fitting) {
      err = Error::end_of_data(Schema<Element>::group.group);
      return inner_failed<R>(in.size, err);
    }
    v = std::move(list);
    return next_header<R>(in, err);
  } else {
    static_assert(is_field_type<T>, "unsupported field type");
  }
}

template <class R>
bool decode(R& rec, const std::uint8_t* data, std::size_t size, std::size_t& count, std::optional<Error>& err) {
  using S = Schema<R>;
  if (size == 0) return out_of_data<R>(err, 0);
  Reader in{data, size, 1, data[0]};
  const bool ok = std::apply(
      [&](const auto&... field) { return (decode_field<R>(field, rec, in, err) && ...); }, S::fields);
  if (!ok) return false;
  if (in.header != end_byte) {
    err = Error::colfer_error(S::group.group, static_cast<std::int64_t>(in.pos - 1));
    return false;
  }
  if (in.pos >= S::group.size_max) {
    err = struct_size_exceeds<R>();
    return false;
  }
  count = in.pos;
  return true;
}

}  // namespace wire::colfer::detail
