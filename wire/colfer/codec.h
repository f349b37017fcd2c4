#pragma once
// The Colfer encoding, generic over a record's Schema: length, encoder and decoder.
// Included by the records' source files only; users of the records include the record headers.

#include <algorithm>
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

constexpr std::size_t varint_len(std::uint64_t x) {
  return (static_cast<std::size_t>(std::bit_width(x | 1)) + 6) / 7;
}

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
// is never overrun; the encoding then stops and reports 0 bytes.

struct Writer {
  std::uint8_t* at;
  std::uint8_t* end;

  bool fits(std::size_t n) const { return static_cast<std::size_t>(end - at) >= n; }
  void byte(std::uint8_t b) { *at++ = b; }
  void varint(std::uint64_t x) {
    while (x >= 0x80) {
      *at++ = static_cast<std::uint8_t>(x | 0x80);
      x >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(x);
  }
  void varint56(std::uint64_t x) {
    for (int n = 0; n < 8 && x >= 0x80; ++n) {
      *at++ = static_cast<std::uint8_t>(x | 0x80);
      x >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(x);
  }
  void big_endian(std::uint64_t x, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(x >> shift);
  }
};

template <class R>
bool encode(const R& rec, Writer& out);

template <class R, class F>
bool encode_field(const F&, const R& rec, Writer& out) {
  using T = value_t<F>;
  constexpr auto header = static_cast<std::uint8_t>(F::index);
  const T& v = rec.*F::member;
  if constexpr (std::is_same_v<T, bool>) {
    if (v) {
      if (!out.fits(1)) return false;
      out.byte(header);
    }
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (v != 0) {
      if (!out.fits(2)) return false;
      out.byte(header);
      out.byte(v);
    }
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    if (v >= 256) {
      if (!out.fits(3)) return false;
      out.byte(header);
      out.big_endian(v, 2);
    } else if (v != 0) {
      if (!out.fits(2)) return false;
      out.byte(header | flag);
      out.byte(static_cast<std::uint8_t>(v));
    }
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    if (v != 0) {
      const std::uint64_t m = magnitude(v);
      if constexpr (std::is_same_v<T, std::int32_t>) {
        if (!out.fits(1 + varint_len(m))) return false;
        out.byte(v < 0 ? header | flag : header);
        out.varint(m);
      } else {
        if (!out.fits(1 + varint56_len(m))) return false;
        out.byte(v < 0 ? header | flag : header);
        out.varint56(m);
      }
    }
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (v > uint64_varint_max) {
      if (!out.fits(9)) return false;
      out.byte(header | flag);
      out.big_endian(v, 8);
    } else if (v != 0) {
      if (!out.fits(1 + varint_len(v))) return false;
      out.byte(header);
      out.varint(v);
    }
  } else if constexpr (std::is_same_v<T, float>) {
    if (v != 0) {
      if (!out.fits(5)) return false;
      out.byte(header);
      out.big_endian(std::bit_cast<std::uint32_t>(v), 4);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.empty()) {
      if (!out.fits(1 + varint_len(v.size()) + v.size())) return false;
      out.byte(header);
      out.varint(v.size());
      std::memcpy(out.at, v.data(), v.size());
      out.at += v.size();
    }
  } else if constexpr (nested_of<T>::optional) {
    if (v) {
      if (!out.fits(1)) return false;
      out.byte(header);
      return encode(*v, out);
    }
  } else if constexpr (nested_of<T>::list) {
    if (!v.empty()) {
      if (!out.fits(1 + varint_len(v.size()))) return false;
      out.byte(header);
      out.varint(v.size());
      for (const auto& element : v) {
        if (element) {
          if (!encode(*element, out)) return false;
        } else {
          if (!out.fits(1)) return false;
          out.byte(end_byte);
        }
      }
    }
  } else {
    static_assert(is_field_type<T>, "unsupported field type");
  }
  return true;
}

template <class R>
bool encode(const R& rec, Writer& out) {
  const bool ok =
      std::apply([&](const auto&... field) { return (encode_field<R>(field, rec, out) && ...); }, Schema<R>::fields);
  if (!ok || !out.fits(1)) return false;
  out.byte(end_byte);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Decoding. Reads only inside [data, data + size); positions are relative to the start of the
// record being decoded, as are the offsets it reports.

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t header = 0;
  std::optional<Error>& err;
};

template <class R>
bool out_of_data(Reader& in, std::uint64_t wanted) {
  if (wanted >= Schema<R>::group.size_max)
    in.err = struct_size_exceeds<R>();
  else
    in.err = Error::end_of_data(Schema<R>::group.group);
  return false;
}

// The header of the next field, at the position just after a value.
template <class R>
bool next_header(Reader& in) {
  if (in.pos >= in.size) return out_of_data<R>(in, in.pos);
  in.header = in.data[in.pos++];
  return true;
}

// A value of n bytes and the header after it.
template <class R>
bool fixed(Reader& in, std::size_t n, std::uint64_t& value) {
  if (in.pos + n >= in.size) return out_of_data<R>(in, in.pos + n);
  value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value << 8 | in.data[in.pos + i];
  in.pos += n;
  in.header = in.data[in.pos++];
  return true;
}

// Lengths, counts and int32: continuation bytes are read as long as they come, bits past
// the width of the result are dropped.
template <class R, class U>
bool open_varint(Reader& in, U& value) {
  constexpr unsigned width = sizeof(U) * 8;
  U x = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (in.pos >= in.size) return out_of_data<R>(in, in.pos);
    const std::uint8_t b = in.data[in.pos++];
    if (shift < width) x |= static_cast<U>(static_cast<U>(b & 0x7F) << shift);
    if (b < 0x80) break;
  }
  value = x;
  return true;
}

// int64 and uint64: at most nine bytes, the ninth taken whole.
template <class R>
bool varint56(Reader& in, std::uint64_t& value) {
  std::uint64_t x = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (in.pos >= in.size) return out_of_data<R>(in, in.pos);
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
bool inner_failed(Reader& in) {
  if (in.err->is_end_of_data() && in.size >= Schema<R>::group.size_max) in.err = nested_size_exceeds<R>();
  return false;
}

template <class R, class F>
bool decode_field([[maybe_unused]] const F& field, R& rec, Reader& in) {
  using T = value_t<F>;
  using S = Schema<R>;
  constexpr auto header = static_cast<std::uint8_t>(F::index);
  T& v = rec.*F::member;

  if constexpr (std::is_same_v<T, bool>) {
    if (in.header != header) return true;
    v = true;
    return next_header<R>(in);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (in.header != header) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, 1, x)) return false;
    v = static_cast<std::uint8_t>(x);
    return true;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, in.header == header ? 2 : 1, x)) return false;
    v = static_cast<std::uint16_t>(x);
    return true;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    const bool negative = in.header != header;
    std::uint32_t x = 0;
    if (!open_varint<R>(in, x)) return false;
    v = static_cast<std::int32_t>(negative ? 0u - x : x);
    return next_header<R>(in);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (in.header != header && in.header != (header | flag)) return true;
    const bool negative = in.header != header;
    std::uint64_t x = 0;
    if (!varint56<R>(in, x)) return false;
    v = static_cast<std::int64_t>(negative ? 0u - x : x);
    return next_header<R>(in);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (in.header == header) {
      if (!varint56<R>(in, v)) return false;
      return next_header<R>(in);
    }
    if (in.header == (header | flag)) return fixed<R>(in, 8, v);
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    if (in.header != header) return true;
    std::uint64_t x = 0;
    if (!fixed<R>(in, 4, x)) return false;
    v = std::bit_cast<float>(static_cast<std::uint32_t>(x));
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (in.header != header) return true;
    std::uint64_t n = 0;
    if (!open_varint<R>(in, n)) return false;
    if (n > S::group.size_max) {
      in.err = read_exceeds<R>(field.name, "size", n, S::group.size_max, "bytes");
      return false;
    }
    if (in.pos + n >= in.size) return out_of_data<R>(in, in.pos + n);
    v.assign(reinterpret_cast<const char*>(in.data + in.pos), static_cast<std::size_t>(n));
    in.pos += static_cast<std::size_t>(n);
    in.header = in.data[in.pos++];
    return true;
  } else if constexpr (nested_of<T>::optional) {
    if (in.header != header) return true;
    std::size_t n = 0;
    if (!decode(v.emplace(), in.data + in.pos, in.size - in.pos, n, in.err)) return inner_failed<R>(in);
    in.pos += n;
    return next_header<R>(in);
  } else if constexpr (nested_of<T>::list) {
    if (in.header != header) return true;
    std::uint64_t count = 0;
    if (!open_varint<R>(in, count)) return false;
    if (count > S::group.list_max) {
      in.err = read_exceeds<R>(field.name, "length", count, S::group.list_max, "elements");
      return false;
    }
    T list(static_cast<std::size_t>(count));
    for (auto& element : list) {
      std::size_t n = 0;
      if (!decode(element.emplace(), in.data + in.pos, in.size - in.pos, n, in.err)) return inner_failed<R>(in);
      in.pos += n;
    }
    v = std::move(list);
    return next_header<R>(in);
  } else {
    static_assert(is_field_type<T>, "unsupported field type");
  }
}

template <class R>
bool decode(R& rec, const std::uint8_t* data, std::size_t size, std::size_t& count, std::optional<Error>& err) {
  using S = Schema<R>;
  Reader in{data, size, 0, 0, err};
  if (size == 0) return out_of_data<R>(in, 0);
  in.header = data[in.pos++];
  const bool ok =
      std::apply([&](const auto&... field) { return (decode_field<R>(field, rec, in) && ...); }, S::fields);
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
  detail::Writer out{buf.data(), buf.data() + buf.size()};
  if (!detail::encode(rec, out)) return 0;
  return static_cast<std::size_t>(out.at - buf.data());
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
