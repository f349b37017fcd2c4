#pragma once
// The PowerShell script that shows one Windows toast. Every value reaches the script as data:
// XML-escaped in attributes, in CDATA sections it cannot end, inside PowerShell strings it cannot
// close.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "trellivo/notify/notifier.h"

namespace trellivo {

// The id under which Windows shows toasts from Windows PowerShell: the System known folder
// followed by PowerShell's path under it.
inline constexpr std::string_view powershell_app_id =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The values given to the template. Only AppID, Title, Message, Icon and Actions reach the script.
struct Data_for_toast {
  std::string AppID;
  std::string Title;
  std::string Message;
  std::string Icon;
  std::string Activation_type = "protocol";
  std::string Activation_arguments = "https://www.trellivo.com/";
  std::vector<Toast_action> Actions;
  std::string Audio;
  bool Loop = false;
  std::string Duration = "short";
};

// The prepared template "toast": made once at start-up, only read afterwards.
class Toast_template {
 public:
  // The script text, or an error when a value holds a character an XML document cannot carry.
  std::expected<std::string, Error> fill(const Data_for_toast& data) const;
};

// Escaping, exposed for tests.
std::string xml_attribute(std::string_view value);
std::string cdata_section(std::string_view value);
std::string powershell_literal(std::string_view value);

}  // namespace trellivo
