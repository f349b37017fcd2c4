#pragma once
// What every wire fuzz target checks for each record type: decoding arbitrary bytes never
// misbehaves, and whatever decodes encodes to bytes that decode to the same encoding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace wire_fuzz {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "wire fuzz: %s\n", what);
    std::abort();
  }
}

template <class R>
void decode_and_reencode(std::span<const std::uint8_t> data) {
  R record;
  auto count = record.Unmarshal(data);
  if (!count) {
    require(!count.error().message().empty(), "an error without a message");
    return;
  }
  require(*count >= 1 && *count <= data.size(), "count outside the data");

  auto len = record.MarshalLen();
  require(len.has_value(), "a decoded record does not measure");
  auto bytes = record.MarshalBinary();
  require(bytes.has_value() && bytes->size() == *len, "MarshalBinary differs from MarshalLen");

  std::vector<std::uint8_t> exact(*len);
  require(record.MarshalTo(exact) == *len && exact == *bytes, "MarshalTo differs from MarshalBinary");

  // Decoding into the filled record: every field present in the encoding is overwritten.
  auto again = record.Unmarshal(*bytes);
  require(again.has_value() && *again == bytes->size(), "a re-encoded record does not decode");
  auto second = record.MarshalBinary();
  require(second.has_value() && *second == *bytes, "the encoding is not stable");
}

}  // namespace wire_fuzz
