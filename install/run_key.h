#pragma once
// The per-user entry that starts a program at log-on: a value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace trellivo::install {

std::expected<void, Error> set_run_entry(std::wstring_view name, std::wstring_view command);
// An entry that is not there counts as removed.
std::expected<void, Error> remove_run_entry(std::wstring_view name);

}  // namespace trellivo::install
