/*
 * Declares Favorite and its Colfer schema, with field indices 0 to 5 in member order and the
 * operations defined in favorite.cpp.
 */
#pragma once
// A favourite project of the user (favourites stream).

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

struct Favorite {
  // Up to 2^49 - 1 this is written as a varint. Larger IDs take eight fixed bytes under the
  // flagged header.
  std::uint64_t Project_id = 0;
  // Encoded as its four IEEE bits, big-endian, after the header. Both 0 and -0 compare equal to
  // zero and are skipped.
  float Score = 0;
  std::uint16_t Cat_idx = 0;
  std::uint16_t Origin = 0;
  std::int64_t Expiry_s = 0;
  std::string Name{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Favorite&, const Favorite&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::Favorite> {
  using R = TRVX::Favorite;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Favorite";
  static constexpr std::tuple fields{
      Field<0, &R::Project_id>{},
      Field<1, &R::Score>{},
      Field<2, &R::Cat_idx>{},
      Field<3, &R::Origin>{},
      Field<4, &R::Expiry_s>{},
      Field<5, &R::Name>{"Name"},
  };
};
