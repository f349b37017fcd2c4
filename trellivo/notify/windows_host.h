#pragma once
// What the Windows notifications ask of the system: the registry's version number and a hidden
// PowerShell run.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"

namespace trellivo {

// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion", value "CurrentMajorVersionNumber".
std::expected<std::uint32_t, Error> read_windows_major_version();

// Windows PowerShell in the system folder.
std::string windows_powershell_path();

// Runs a program (found through the search path when named without a folder) with no window and its standard streams on NUL,
// and waits for it: an error when it cannot start or exits non-zero. One that outlives the limit
// is ended and is an error too, so that a hung PowerShell cannot hold its caller for ever.
std::expected<void, Error> run_hidden(const std::string& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit);

}  // namespace trellivo
