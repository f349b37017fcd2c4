#pragma once
// The Colfer encoding, generic over a record's Schema: length, encoder and decoder.
// Included by the records' source files only; users of the records include the record headers.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "wire/colfer/result.h"
#include "wire/colfer/schema.h"

namespace wire::colfer {
namespace detail {

constexpr std::uint8_t end_byte = 0x7F;
constexpr std::uint8_t flag = 0x80;

template <class C, class T>
T member_type_of(T C::*);
template <class F>
using value_t = decltype(member_type_of(F::member));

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
  for (std::size_t w = 0; w < t.size(); ++w) t[w] = static_cast<std::uint8_t>(w == 0 ? 1 : (w + 6) / 7);
  return t;
}();

constexpr std::size_t varint_len(std::uint64_t x) { return varint_len_by_width[std::bit_width(x)]; }

// int64 magnitudes keep at most eight 7-bit groups; a ninth byte holds the top eight bits.
constexpr std::size_t varint56_len(std::uint64_t x) { return std::min<std::size_t>(varint_len(x), 9); }

constexpr std::uint64_t uint64_varint_max = (std::uint64_t{1} << 49) - 1;

template <class T>
constexpr std::uint64_t magnitude(T v) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(v);
  return v < 0 ? static_cast<U>(U{0} - u) : u;
}

// ---------------------------------------------------------------------------------------------
// Messages (built only when an operation fails).

template <class R>
std::string record_path() {
  using S = Schema<R>;
  std::string s(S::group.name);
  s += '.';
  s += S::name;
  return s;
}

template <class R>
Error field_exceeds(std::string_view field, const char* unit) {
  using S = Schema<R>;
  const std::uint64_t limit = std::string_view(unit) == "bytes" ? S::group.size_max : S::group.list_max;
  return Error::colfer_max(S::group.group, "colfer: field " + record_path<R>() + "." + std::string(field) +
                                               " exceeds " + std::to_string(limit) + " " + unit);
}

template <class R>
Error read_exceeds(std::string_view field, const char* what, std::uint64_t got, std::uint64_t limit,
                   const char* unit) {
  return Error::colfer_max(Schema<R>::group.group,
                           "colfer: " + record_path<R>() + "." + std::string(field) + " " + what + " " +
                               std::to_string(got) + " exceeds " + std::to_string(limit) + " " + unit);
}

template <class R>
Error struct_size_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: struct " + record_path<R>() + " size exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

template <class R>
Error struct_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: struct " + record_path<R>() + " exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

template <class R>
Error nested_size_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: " + record_path<R>() + " size exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

// ---------------------------------------------------------------------------------------------
// Length

template <class R>
bool measure(const R& rec, std::uint64_t& total, std::optional<Error>& err);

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
    if (v != 0) total += v > uint64_varint_max ? 9 : 1 + varint_len(v);
  } else if constexpr (std::is_same_v<T, float>) {
    total += v != 0 ? 5 : 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.empty()) {
      if (v.size() > S::group.size_max) {
        err = field_exceeds<R>(field.name, "bytes");
        return false;
      }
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
        err = field_exceeds<R>(field.name, "elements");
        return false;
      }
      total += 1 + varint_len(v.size());
      for (const auto& element : v) {
        if (!element) {
          total += 1;
          continue;
        }
        std::uint64_t inner = 0;
        if (!measure(*element, inner, err)) return false;
        total += inner;
      }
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

// ---------------------------------------------------------------------------------------------
// Encoding. Every write first checks that its bytes fit, so a buffer shorter than the length
// is never overrun; the encoding then stops and reports 0 bytes. The position travels as a
// plain pointer value (nullptr once the buffer is too short) so that it stays in a register.

constexpr std::size_t varint_max = 10;

// Cheap worst-case test first; the exact size is worked out only near the end of the buffer.
inline bool room(const std::uint8_t* at, const std::uint8_t* end, std::size_t worst, std::size_t exact) {
  const auto left = static_cast<std::size_t>(end - at);
  return left >= worst || left >= exact;
}

inline std::uint8_t* put_varint(std::uint8_t* at, std::uint64_t x) {
  while (x >= 0x80) {
    *at++ = static_cast<std::uint8_t>(x | 0x80);
    x >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(x);
  return at;
}

inline std::uint8_t* put_varint56(std::uint8_t* at, std::uint64_t x) {
  for (int n = 0; n < 8 && x >= 0x80; ++n) {
    *at++ = static_cast<std::uint8_t>(x | 0x80);
    x >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(x);
  return at;
}

inline std::uint8_t* put_big_endian(std::uint8_t* at, std::uint64_t x, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(x >> shift);
  return at;
}

template <class R>
std::uint8_t* encode(const R& rec, std::uint8_t* at, std::uint8_t* end);

template <class R, class F>
std::uint8_t* encode_field(const F&, const R& rec, std::uint8_t* at, std::uint8_t* end) {
  using T = value_t<F>;
  constexpr auto header = static_cast<std::uint8_t>(F::index);
  const T& v = rec.*F::member;
  if constexpr (std::is_same_v<T, bool>) {
    if (v) {
      if (at == end) return nullptr;
      *at++ = header;
    }
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (v != 0) {
      if (end - at < 2) return nullptr;
      *at++ = header;
      *at++ = v;
    }
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    if (v >= 256) {
      if (end - at < 3) return nullptr;
      *at++ = header;
      at = put_big_endian(at, v, 2);
    } else if (v != 0) {
      if (end - at < 2) return nullptr;
      *at++ = header | flag;
      *at++ = static_cast<std::uint8_t>(v);
    }
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    if (v != 0) {
      const std::uint64_t m = magnitude(v);
      if (!room(at, end, 6, 1 + varint_len(m))) return nullptr;
      *at++ = v < 0 ? header | flag : header;
      at = put_varint(at, m);
    }
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v != 0) {
      const std::uint64_t m = magnitude(v);
      if (!room(at, end, 10, 1 + varint56_len(m))) return nullptr;
      *at++ = v < 0 ? header | flag : header;
      at = put_varint56(at, m);
    }
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (v > uint64_varint_max) {
      if (end - at < 9) return nullptr;
      *at++ = header | flag;
      at = put_big_endian(at, v, 8);
    } else if (v != 0) {
      if (!room(at, end, 8, 1 + varint_len(v))) return nullptr;
      *at++ = header;
      at = put_varint(at, v);
    }
  } else if constexpr (std::is_same_v<T, float>) {
    if (v != 0) {
      if (end - at < 5) return nullptr;
      *at++ = header;
      at = put_big_endian(at, std::bit_cast<std::uint32_t>(v), 4);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::size_t n = v.size();
    if (n != 0) {
      if (!room(at, end, 1 + varint_max + n, 1 + varint_len(n) + n)) return nullptr;
      *at++ = header;
      at = put_varint(at, n);
      std::memcpy(at, v.data(), n);
      at += n;
    }
  } else if constexpr (nested_of<T>::optional) {
    if (v) {
      if (at == end) return nullptr;
      *at++ = header;
      return encode(*v, at, end);
    }
  } else if constexpr (nested_of<T>::list) {
    if (!v.empty()) {
      if (!room(at, end, 1 + varint_max, 1 + varint_len(v.size()))) return nullptr;
      *at++ = header;
      at = put_varint(at, v.size());
      for (const auto& element : v) {
        if (element) {
          at = encode(*element, at, end);
          if (!at) return nullptr;
        } else {
          if (at == end) return nullptr;
          *at++ = end_byte;
        }
      }
    }
  } else {
    static_assert(is_field_type<T>, "unsupported field type");
  }
  return at;
}

template <class R>
std::uint8_t* encode(const R& rec, std::uint8_t* at, std::uint8_t* end) {
  const bool ok = std::apply(
      [&](const auto&... field) { return ((at = encode_field<R>(field, rec, at, end)) && ...); }, Schema<R>::fields);
  if (!ok || at == end) return nullptr;
  *at++ = end_byte;
  return at;
}

// ---------------------------------------------------------------------------------------------
// Decoding. Reads only inside [data, data + size); positions are relative to the start of the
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
    T list(static_cast<std::size_t>(count));
    for (auto& element : list) {
      std::size_t n = 0;
      if (!decode(element.emplace(), in.data + in.pos, in.size - in.pos, n, err))
        return inner_failed<R>(in.size, err);
      in.pos += n;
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

}  // namespace detail

template <class R>
Result<std::size_t> marshal_len(const R& rec) {
  std::uint64_t total = 0;
  std::optional<Error> err;
  if (!detail::measure(rec, total, err)) return std::move(*err);
  return static_cast<std::size_t>(total);
}

template <class R>
std::size_t marshal_to(const R& rec, std::span<std::uint8_t> buf) {
  std::uint8_t* const end = detail::encode(rec, buf.data(), buf.data() + buf.size());
  return end ? static_cast<std::size_t>(end - buf.data()) : 0;
}

template <class R>
Result<std::vector<std::uint8_t>> marshal_binary(const R& rec) {
  auto len = marshal_len(rec);
  if (!len) return len.error();
  std::vector<std::uint8_t> bytes(*len);
  marshal_to(rec, bytes);
  return bytes;
}

template <class R>
Result<std::size_t> unmarshal(R& rec, std::span<const std::uint8_t> data) {
  std::size_t count = 0;
  std::optional<Error> err;
  if (!detail::decode(rec, data.data(), data.size(), count, err)) return std::move(*err);
  return count;
}

template <class R>
Result<void> unmarshal_binary(R& rec, std::span<const std::uint8_t> data) {
  auto count = unmarshal(rec, data);
  if (!count) return count.error();
  if (*count < data.size()) return Error::colfer_tail(Schema<R>::group.group, static_cast<std::int64_t>(*count));
  return {};
}

}  // namespace wire::colfer

// Defines a record's operations (declared in its header) from its Schema.
#define WIRE_COLFER_OPERATIONS(Record)                                                                        \
  wire::Result<std::size_t> Record::MarshalLen() const { return wire::colfer::marshal_len(*this); }          \
  std::size_t Record::MarshalTo(std::span<std::uint8_t> buf) const {                                           \
    return wire::colfer::marshal_to(*this, buf);                                                               \
  }                                                                                                            \
  wire::Result<std::vector<std::uint8_t>> Record::MarshalBinary() const {                                      \
    return wire::colfer::marshal_binary(*this);                                                                \
  }                                                                                                            \
  wire::Result<std::size_t> Record::Unmarshal(std::span<const std::uint8_t> data) {                            \
    return wire::colfer::unmarshal(*this, data);                                                               \
  }

#define WIRE_COLFER_UNMARSHAL_BINARY(Record)                                         \
  wire::Result<void> Record::UnmarshalBinary(std::span<const std::uint8_t> data) { \
    return wire::colfer::unmarshal_binary(*this, data);                             \
  }
