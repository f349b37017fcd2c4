/*
 * Writes a record as its fields in schema order, then the end byte. Each field is a header byte
 * holding the field index, with the flag bit marking an alternate form, followed by its value.
 * Zero, false, empty and absent values write nothing. Nested records and list elements go through
 * a recursive encode that appends their own end byte. A null position from any step aborts the
 * whole record.
 */
#pragma once
// Writing a record's encoding into a caller's buffer.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#include "wire/colfer/field_types.h"

namespace wire::colfer::detail {

// Every write first checks that its bytes fit, so a buffer shorter than the length
// is never overrun; the encoding then stops and reports 0 bytes. The position travels as a
// plain pointer value (nullptr once the buffer is too short) so that it stays in a register.

constexpr std::size_t varint_max = 10;

// Cheap worst-case test first; the exact size is worked out only near the end of the buffer.
inline bool room(const std::uint8_t* at, const std::uint8_t* end, std::size_t worst, std::size_t exact) {
  // Example: an int64 with four bytes left fails the ten-byte worst case but passes when its exact
  // size is 1 + 3.
  const auto left = static_cast<std::size_t>(end - at);
  return left >= worst || left >= exact;
}

inline std::uint8_t* put_varint(std::uint8_t* at, std::uint64_t x) {
  // Little-endian 7-bit groups with the continuation bit on every byte but the last: 300 becomes
  // 0xAC 0x02.
  while (x >= 0x80) {
    *at++ = static_cast<std::uint8_t>(x | 0x80);
    x >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(x);
  return at;
}

inline std::uint8_t* put_varint56(std::uint8_t* at, std::uint64_t x) {
  // At most eight continued bytes; the ninth is written whole, so values from 2^56 up take nine
  // bytes rather than ten.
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
    // Values 256 and up use the plain header with two big-endian bytes, while 1 to 255 use the
    // flagged header with one byte.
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
      // A 32-bit magnitude needs at most five varint bytes, giving a worst case of six with the
      // header.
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
    // Above 2^49 - 1 a varint would need eight or more bytes, so the fixed eight-byte form is
    // never longer.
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
      // The worst case assumes a ten-byte length. Exactly, a 200-byte string needs 1 + 2 + 200 =
      // 203 bytes.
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
      // The nested record writes its fields and its own end byte, and its returned position, null
      // or not, becomes this field's result.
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
          // An absent element still takes one byte, the end byte, so the written count matches the
          // elements that follow.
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
  // The end byte also needs room, so a buffer exactly as long as the fields alone fails.
  if (!ok || at == end) return nullptr;
  *at++ = end_byte;
  return at;
}

}  // namespace wire::colfer::detail
