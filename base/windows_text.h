#pragma once
// Texts the Windows adapters build: a system error's message and a child's command line.
#include <string>
#include <vector>

namespace trellivo {

// The system's own message for an error code, without its trailing line end.
std::string system_error_text(unsigned long code);

// The command line that CommandLineToArgvW splits back into the program and its arguments.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args);

}  // namespace trellivo
