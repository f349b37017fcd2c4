/*
 * Adapts the detail measure, encode and decode walks over a record's Schema to Result values and
 * byte counts. WIRE_COLFER_OPERATIONS forwards each record's member functions to these templates.
 * Producing a vector measures the encoding first and then writes into exactly that many bytes.
 * Strict unmarshalling, which also rejects trailing data, is emitted separately by its own macro.
 */
#pragma once
// The Colfer encoding of any record that declares a Schema: the record operations.
// Included by the records' source files only; users of the records include the record headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "wire/colfer/decode.h"
#include "wire/colfer/encode.h"
#include "wire/colfer/measure.h"
#include "wire/colfer/result.h"
#include "wire/colfer/schema.h"

namespace wire::colfer {

template <class R>
Result<std::size_t> marshal_len(const R& rec) {
  std::uint64_t total = 0;
  std::optional<Error> err;
  // The code relies on measure setting err whenever it returns false.
  if (!detail::measure(rec, total, err)) return std::move(*err);
  return static_cast<std::size_t>(total);
}

template <class R>
std::size_t marshal_to(const R& rec, std::span<std::uint8_t> buf) {
  std::uint8_t* const end = detail::encode(rec, buf.data(), buf.data() + buf.size());
  // A null end means the buffer was too short; the caller gets 0, though some bytes may already
  // have been written.
  return end ? static_cast<std::size_t>(end - buf.data()) : 0;
}

template <class R>
Result<std::vector<std::uint8_t>> marshal_binary(const R& rec) {
  auto len = marshal_len(rec);
  if (!len) return len.error();
  std::vector<std::uint8_t> bytes(*len);
  // The vector holds exactly the measured length, so this write fills it completely.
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
  // A record that ends before the data does means extra bytes follow; the error reports the offset
  // where they begin.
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
