/*
 * Declares Event and its Colfer schema, which gives each member a field index from 0 to 13 in
 * member order. The operations declared here are defined from that schema in event.cpp. Members
 * that are zero, false or empty are left out of the encoding. On decoding, those members keep
 * whatever value the record already held.
 */
#pragma once
// An activity sent to the server, or an event the server sends back (activity stream).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/TRVX/colfer.h"
#include "wire/colfer/result.h"
#include "wire/colfer/schema.h"

namespace TRVX {

struct Event {
  std::int64_t Timestamp_s = 0;
  std::int64_t Duration_s = 0;
  std::int64_t End_s = 0;
  // Written as the header and one raw byte, and only when non-zero.
  std::uint8_t Object_type = 0;
  // Values 1 to 255 take one byte under the flagged header, larger ones two big-endian bytes: 42
  // encodes as 0x84 0x2A, 300 as 0x04 0x01 0x2C.
  std::uint16_t App_cat_nb = 0;
  std::string App_name{};
  std::string URL{};
  std::string Ext_id{};
  std::uint64_t Doc_id = 0;
  std::string Doc_name{};
  std::string Doc_version{};
  bool Apply_semantics = false;
  std::int32_t State = 0;
  std::int32_t Nb_occurrences = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::Event> {
  using R = TRVX::Event;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Event";
  static constexpr std::tuple fields{
      Field<0, &R::Timestamp_s>{},
      Field<1, &R::Duration_s>{},
      Field<2, &R::End_s>{},
      Field<3, &R::Object_type>{},
      Field<4, &R::App_cat_nb>{},
      Field<5, &R::App_name>{"App_name"},
      Field<6, &R::URL>{"URL"},
      Field<7, &R::Ext_id>{"Ext_id"},
      Field<8, &R::Doc_id>{},
      Field<9, &R::Doc_name>{"Doc_name"},
      Field<10, &R::Doc_version>{"Doc_version"},
      Field<11, &R::Apply_semantics>{},
      Field<12, &R::State>{},
      Field<13, &R::Nb_occurrences>{},
  };
};
