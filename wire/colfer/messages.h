/*
 * Builds the ColferMax errors returned when a record breaks a limit of its group. Each message
 * starts with "colfer: " and names the record as group name, dot, record name, and each error is
 * tagged with the Group value from the record's Group_limits.
 */
#pragma once
// The limit messages, built only when an operation fails.

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/colfer/result.h"
#include "wire/colfer/schema.h"

namespace wire::colfer::detail {

// For group name "G" and record name "R" this returns "G.R".
template <class R>
std::string record_path() {
  using S = Schema<R>;
  std::string s(S::group.name);
  s += '.';
  s += S::name;
  return s;
}

// Field "f", limit 10 and unit "bytes" give "colfer: field G.R.f exceeds 10 bytes".
template <class R>
Error field_exceeds(std::string_view field, std::uint64_t limit, const char* unit) {
  return Error::colfer_max(Schema<R>::group.group, "colfer: field " + record_path<R>() + "." + std::string(field) +
                                                       " exceeds " + std::to_string(limit) + " " + unit);
}

// Unlike field_exceeds, this also reports the received amount got, placed after the word what.
template <class R>
Error read_exceeds(std::string_view field, const char* what, std::uint64_t got, std::uint64_t limit,
                   const char* unit) {
  return Error::colfer_max(Schema<R>::group.group,
                           "colfer: " + record_path<R>() + "." + std::string(field) + " " + what + " " +
                               std::to_string(got) + " exceeds " + std::to_string(limit) + " " + unit);
}

// The three record-level messages differ only in wording, and each cites the group's size_max as
// the limit.
template <class R>
Error struct_size_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: struct " + record_path<R>() + " size exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

template <class R>
Error struct_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: struct " + record_path<R>() + " exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

template <class R>
Error nested_size_exceeds() {
  return Error::colfer_max(Schema<R>::group.group, "colfer: " + record_path<R>() + " size exceeds " +
                                                       std::to_string(Schema<R>::group.size_max) + " bytes");
}

}  // namespace wire::colfer::detail
