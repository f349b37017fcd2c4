/*
 * Declares Project and its Colfer schema, with field indices 0 to 12 in member order and the
 * operations defined in project.cpp.
 */
#pragma once
// A task of the user (tasks stream).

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

struct Project {
  std::uint64_t Id = 0;
  std::uint64_t Subs_id = 0;
  std::uint16_t Cat_idx = 0;
  std::uint64_t Phases_template_id = 0;
  // Strings are written as the header, a varint length and the raw bytes. A decoded length above
  // the group's size limit is rejected.
  std::string Ref{};
  std::string Name{};
  // An int64 magnitude takes at most nine bytes: eight 7-bit groups, then the top eight bits whole
  // in the ninth.
  std::int64_t Date_for_phase_change = 0;
  std::uint16_t New_phase_idx = 0;
  std::string Comment_for_phase_change{};
  // Only true is encoded, as the bare header byte 9. False leaves the field out.
  bool Reporting = false;
  std::uint64_t Parent_id = 0;
  std::string Description{};
  std::string Sub_type{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::Project> {
  using R = TRVX::Project;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Project";
  static constexpr std::tuple fields{
      Field<0, &R::Id>{},
      Field<1, &R::Subs_id>{},
      Field<2, &R::Cat_idx>{},
      Field<3, &R::Phases_template_id>{},
      Field<4, &R::Ref>{"Ref"},
      Field<5, &R::Name>{"Name"},
      Field<6, &R::Date_for_phase_change>{},
      Field<7, &R::New_phase_idx>{},
      Field<8, &R::Comment_for_phase_change>{"Comment_for_phase_change"},
      Field<9, &R::Reporting>{},
      Field<10, &R::Parent_id>{},
      Field<11, &R::Description>{"Description"},
      Field<12, &R::Sub_type>{"Sub_type"},
  };
};
