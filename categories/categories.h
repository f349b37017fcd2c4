#pragma once
// The application categories, indexed by the category number the probe reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trellivo {

inline constexpr std::array<std::string_view, 26> Known_prog_cat_list{
    "App",       "Browser",    "Messaging",   "Email",        "System",         "IDE",
    "Notes",     "Database",   "Word",        "Excel",        "Explorer",       "Docker",
    "Sys. admin", "Music",     "Photo",       "Powerpoint",   "Games",          "Drawing tool",
    "3D model",  "AI",         "Forms",       "Project Mgt",  "Intranet",       "Social network",
    "Accounting", "Knowledge solutions",
};

// The category's name, or none for a number without a category (above 25).
inline std::optional<std::string_view> category_name(std::uint16_t category) {
  if (category >= Known_prog_cat_list.size()) return std::nullopt;
  return Known_prog_cat_list[category];
}

}  // namespace trellivo
