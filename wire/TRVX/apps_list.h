#pragma once
// The applications the user wants monitored in detail (applications stream).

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

struct App_info {
  std::string App_name{};
  std::uint16_t App_cat_nb = 0;
  std::uint16_t Cat_idx = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const App_info&, const App_info&) = default;
};

struct Apps_list {
  std::vector<std::optional<App_info>> Apps_info{};

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);

  friend bool operator==(const Apps_list&, const Apps_list&) = default;
};

}  // namespace TRVX

template <>
struct wire::colfer::Schema<TRVX::App_info> {
  using R = TRVX::App_info;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "App_info";
  static constexpr std::tuple fields{
      Field<0, &R::App_name>{"app_name"},
      Field<1, &R::App_cat_nb>{},
      Field<2, &R::Cat_idx>{},
  };
};

template <>
struct wire::colfer::Schema<TRVX::Apps_list> {
  using R = TRVX::Apps_list;
  static constexpr const Group_limits& group = TRVX::colfer_group;
  static constexpr std::string_view name = "Apps_list";
  static constexpr std::tuple fields{
      Field<0, &R::Apps_info>{"apps_info"},
  };
};
