#pragma once
// The tray program's few command-line answers. Without arguments it starts; the restart after a
// link failure starts it that way too.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace trellivo {

// nullopt: no arguments, start the program. Otherwise the exit status, after the usage or the
// version on `out`, or the complaint about an unknown argument on `err`.
std::optional<int> answer_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace trellivo
