#pragma once
// How a record declares its wire form: one line per field (index, member, name in messages).
// The generic length counter, encoder and decoder (measure.h, encode.h, decode.h) work from this
// declaration only.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "wire/colfer/result.h"

namespace wire::colfer {

// Limits and message name of one record group; fixed for the life of the process.
struct Group_limits {
  Group group;
  std::string_view name;
  std::uint64_t size_max;
  std::uint64_t list_max;
};

// A field at wire index Index stored in Member. The name appears in the limit messages of
// text and list fields; other fields leave it empty.
template <int Index, auto Member>
struct Field {
  static_assert(Index >= 0 && Index < 127, "a field index is 0 to 126");
  static constexpr int index = Index;
  static constexpr auto member = Member;
  std::string_view name{};
};

// Specialised next to each record:
//   static constexpr const Group_limits& group;
//   static constexpr std::string_view name;     // the record's name in messages
//   static constexpr std::tuple<Field<...>...> fields;  // in ascending index order
template <class Record>
struct Schema;

}  // namespace wire::colfer
