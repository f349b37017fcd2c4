#pragma once
// A document and its naming history (documents stream).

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

struct Doc_history {
  std::int64_t Timestamp_s = 0;
  std::uint16_t Naming_convention_idx = 0;
  std::string Version{};
  std::uint64_t First_user_id = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Doc_history&, const Doc_history&) = default;
};

struct Doc {
  std::uint64_t Id = 0;
  std::uint64_t Account_id = 0;
  std::uint64_t Subs_id = 0;
  std::uint16_t App_cat_nb = 0;
  std::string Name{};
  std::string Url{};
  std::string Content{};
  std::uint64_t Created_by = 0;
  std::int32_t Created_from = 0;
  std::int64_t Creation_tstp = 0;
  std::vector<std::optional<Doc_history>> History{};
  std::uint64_t Association_id = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Doc&, const Doc&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::Doc_history> {
  using R = TRVX::Doc_history;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Doc_history";
  static constexpr std::tuple fields{
      Field<0, &R::Timestamp_s>{},
      Field<1, &R::Naming_convention_idx>{},
      Field<2, &R::Version>{"version"},
      Field<3, &R::First_user_id>{},
  };
};

template <>
struct wire::colfer::Schema<TRVX::Doc> {
  using R = TRVX::Doc;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Doc";
  static constexpr std::tuple fields{
      Field<0, &R::Id>{},
      Field<1, &R::Account_id>{},
      Field<2, &R::Subs_id>{},
      Field<3, &R::App_cat_nb>{},
      Field<4, &R::Name>{"name"},
      Field<5, &R::Url>{"url"},
      Field<6, &R::Content>{"content"},
      Field<7, &R::Created_by>{},
      Field<8, &R::Created_from>{},
      Field<9, &R::Creation_tstp>{},
      Field<10, &R::History>{"history"},
      Field<11, &R::Association_id>{},
  };
};
