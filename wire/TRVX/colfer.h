#pragma once
// Limits of the TRVX record group (the server protocol).

#include <cstdint>

#include "wire/colfer/schema.h"

namespace TRVX {

inline constexpr std::uint64_t ColferSizeMax = 16777216;
inline constexpr std::uint64_t ColferListMax = 65536;

inline constexpr wire::colfer::Group_limits colfer_group{wire::Group::TRVX, "TRVX", ColferSizeMax, ColferListMax};

}  // namespace TRVX
