#include "trellivo/shell/command_line.h"

#include "trellivo/shell/startup.h"

namespace trellivo {
namespace {

constexpr const char* usage = R"(usage: trellivo [--help | --version]
Records which window is in front, from the notification area, and sends the activities to the
Trellivo server. It takes no other arguments: started without any, it runs until Quit.
  Installation: %APPDATA%\Quorrel\Trellivo on Windows; on Linux $XDG_DATA_HOME/Quorrel/Trellivo,
                else ~/.local/share/Quorrel/Trellivo (scripts/install lays it out).
  Test mode:    TRV_server=HOST [TRV_port=PORT] trellivo, from a folder whose parent holds the
                installation (data, www, bin).
)";

}  // namespace

std::optional<int> answer_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return std::nullopt;
  constexpr const char* short_usage = "usage: trellivo [--help | --version]\n";
  if (args.size() > 1) {
    err << "trellivo: too many arguments\n" << short_usage;
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    out << usage;
    return 0;
  }
  if (args[0] == "--version") {
    out << "trellivo " << client_version_text.substr(1) << '\n';
    return 0;
  }
  err << "trellivo: unknown argument \"" << args[0] << "\"\n" << short_usage;
  return 2;
}

}  // namespace trellivo
