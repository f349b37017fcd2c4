/*
 * Declares the three handshake records and their Colfer schemas. Reconnect_req and Session are
 * encoded as top-level records, while Ap_list_entry appears only as the element type of Session's
 * list. Each list entry is written as a complete nested record, ending in its own end byte,
 * directly after the list's count. Every record's operations are defined in session.cpp.
 */
#pragma once
// The connection handshake: the client's request and the session the server grants.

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

struct Reconnect_req {
  // A zero Session_id is left out of the encoding entirely and, on decoding, leaves the previous
  // value in place.
  std::uint64_t Session_id = 0;
  std::string Client_type{};
  std::uint64_t Client_version = 0;
  std::int64_t Last_update_tstp = 0;
  std::string Hardware_id{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Reconnect_req&, const Reconnect_req&) = default;
};

struct Ap_list_entry {
  std::string Name{};
  std::string Name_plural{};
  std::uint16_t Cat_idx = 0;
  std::uint16_t Visibility = 0;
  std::uint16_t Feminine = 0;
  float Min_quality = 0;
  std::uint16_t Extrapolation_rule = 0;
  std::uint64_t Program_manager = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Ap_list_entry&, const Ap_list_entry&) = default;
};

struct Session {
  std::uint64_t Id = 0;
  std::string Server{};
  std::uint64_t Subs_id = 0;
  std::uint64_t Account_id = 0;
  std::uint64_t Minimum_client_version = 0;
  std::uint64_t Latest_client_version = 0;
  std::int64_t Last_act_update_tstp = 0;
  std::int64_t Last_p_a_r_update_tstp = 0;
  std::uint64_t Device_id = 0;
  std::string Lang{};
  // Encoded as header 10, the varint count, then the entries back to back. An absent entry is
  // written as a lone end byte and decodes as a present entry with default members, so nullopt
  // does not survive a round trip. Decoding rejects counts above the group's list limit. It builds
  // a fresh list and replaces the old contents only after every entry has decoded.
  std::vector<std::optional<Ap_list_entry>> Ap_list{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Session&, const Session&) = default;
};

}  // namespace TRVX

// The lowercase quoted names are the labels that size-limit errors show for these string fields.
template <>
struct wire::colfer::Schema<TRVX::Reconnect_req> {
  using R = TRVX::Reconnect_req;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Reconnect_req";
  static constexpr std::tuple fields{
      Field<0, &R::Session_id>{},
      Field<1, &R::Client_type>{"client_type"},
      Field<2, &R::Client_version>{},
      Field<3, &R::Last_update_tstp>{},
      Field<4, &R::Hardware_id>{"hardware_id"},
  };
};

template <>
struct wire::colfer::Schema<TRVX::Ap_list_entry> {
  using R = TRVX::Ap_list_entry;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Ap_list_entry";
  static constexpr std::tuple fields{
      Field<0, &R::Name>{"name"},
      Field<1, &R::Name_plural>{"name_plural"},
      Field<2, &R::Cat_idx>{},
      Field<3, &R::Visibility>{},
      Field<4, &R::Feminine>{},
      Field<5, &R::Min_quality>{},
      Field<6, &R::Extrapolation_rule>{},
      Field<7, &R::Program_manager>{},
  };
};

// The list field's elements are encoded and decoded with the Ap_list_entry schema above, so
// changing that schema changes this record's encoding.
template <>
struct wire::colfer::Schema<TRVX::Session> {
  using R = TRVX::Session;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Session";
  static constexpr std::tuple fields{
      Field<0, &R::Id>{},
      Field<1, &R::Server>{"server"},
      Field<2, &R::Subs_id>{},
      Field<3, &R::Account_id>{},
      Field<4, &R::Minimum_client_version>{},
      Field<5, &R::Latest_client_version>{},
      Field<6, &R::Last_act_update_tstp>{},
      Field<7, &R::Last_p_a_r_update_tstp>{},
      Field<8, &R::Device_id>{},
      Field<9, &R::Lang>{"lang"},
      Field<10, &R::Ap_list>{"Ap_list"},
  };
};
