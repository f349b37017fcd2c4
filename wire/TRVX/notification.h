/*
 * Declares Notification and its Colfer schema, with field indices 0 to 6 in member order and the
 * operations defined in notification.cpp.
 */
#pragma once
// A notification exchanged with the server, such as the manual start or stop of work.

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

struct Notification {
  std::uint16_t Event_type = 0;
  std::uint16_t Event_cat_idx = 0;
  std::uint64_t Event_id = 0;
  std::string Event_id_str{};
  // A negative time sets the flag bit of the header and encodes the magnitude, so -5 is written as
  // 0x84 0x05.
  std::int64_t Timestamp_s = 0;
  std::string Subject{};
  std::string Message{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Notification&, const Notification&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::Notification> {
  using R = TRVX::Notification;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Notification";
  // The quoted names label these string fields in the errors raised when a decoded length exceeds
  // the group's size limit.
  static constexpr std::tuple fields{
      Field<0, &R::Event_type>{},
      Field<1, &R::Event_cat_idx>{},
      Field<2, &R::Event_id>{},
      Field<3, &R::Event_id_str>{"Event_id_str"},
      Field<4, &R::Timestamp_s>{},
      Field<5, &R::Subject>{"Subject"},
      Field<6, &R::Message>{"message"},
  };
};
