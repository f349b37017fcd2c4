#pragma once
// One observed foreground window, later one activity, and the application that owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/QARTA/colfer.h"
#include "wire/colfer/result.h"
#include "wire/colfer/schema.h"

namespace QARTA {

struct App_info {
  std::string Name{};
  std::string Bundle{};
  std::string Path{};
  std::uint64_t Pid = 0;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);
  wire::Result<void> UnmarshalBinary(std::span<const std::uint8_t> data);

  friend bool operator==(const App_info&, const App_info&) = default;
};

struct Window_info {
  std::int64_t Timestamp = 0;
  std::int64_t Duration = 0;
  std::string Platform{};
  std::string Title{};
  std::string Curated_title{};
  std::string Doc{};
  std::string URL{};
  std::uint64_t Id = 0;
  std::optional<App_info> Owner{};
  std::int64_t App_cat_nb = 0;
  std::uint64_t MemoryUsage = 0;
  bool Is_monitored = false;

  wire::Result<std::size_t> MarshalLen() const;
  std::size_t MarshalTo(std::span<std::uint8_t> buf) const;
  wire::Result<std::vector<std::uint8_t>> MarshalBinary() const;
  wire::Result<std::size_t> Unmarshal(std::span<const std::uint8_t> data);
  wire::Result<void> UnmarshalBinary(std::span<const std::uint8_t> data);

  friend bool operator==(const Window_info&, const Window_info&) = default;
};

}  // namespace QARTA

template <>
struct wire::colfer::Schema<QARTA::App_info> {
  using R = QARTA::App_info;
  static constexpr const Group_limits& group = QARTA::colfer_group;
  static constexpr std::string_view name = "App_info";
  static constexpr std::tuple fields{
      Field<0, &R::Name>{"name"},
      Field<1, &R::Bundle>{"bundle"},
      Field<2, &R::Path>{"path"},
      Field<3, &R::Pid>{},
  };
};

template <>
struct wire::colfer::Schema<QARTA::Window_info> {
  using R = QARTA::Window_info;
  static constexpr const Group_limits& group = QARTA::colfer_group;
  static constexpr std::string_view name = "Window_info";
  static constexpr std::tuple fields{
      Field<0, &R::Timestamp>{},
      Field<1, &R::Duration>{},
      Field<2, &R::Platform>{"platform"},
      Field<3, &R::Title>{"title"},
      Field<4, &R::Curated_title>{"curated_title"},
      Field<5, &R::Doc>{"doc"},
      Field<6, &R::URL>{"URL"},
      Field<7, &R::Id>{},
      Field<8, &R::Owner>{},
      Field<9, &R::App_cat_nb>{},
      Field<10, &R::MemoryUsage>{},
      Field<11, &R::Is_monitored>{},
  };
};
