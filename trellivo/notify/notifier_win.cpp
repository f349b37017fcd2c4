// Windows: toasts through Windows PowerShell, after the start-up version check.
#include <chrono>
#include <optional>

#include "trellivo/notify/platform_notifier.h"
#include "trellivo/notify/script_file.h"
#include "trellivo/notify/toast_notifier.h"
#include "trellivo/notify/version_check.h"
#include "trellivo/notify/windows_host.h"

namespace trellivo {
namespace {

// Made once by the start-up step before any other thread runs; only read afterwards.
std::optional<Toast_template>& toast_template() {
  static std::optional<Toast_template> prepared;
  return prepared;
}

// PowerShell's first start on a cold machine can take several seconds.
constexpr std::chrono::seconds powershell_limit{60};

}  // namespace

void prepare_notifications(Logger& log) {
  toast_template() = check_version_and_prepare_toasts(read_windows_major_version, log);
}

std::unique_ptr<Notifier> make_platform_notifier(Notifier_parts) {
  return std::make_unique<Toast_notifier>(
      toast_template(), Toast_platform{
                            .temp_folder = temp_folder,
                            .new_uuid = new_uuid_v4,
                            .write_file = write_private_file,
                            .remove_file = remove_file_only,
                            .run_hidden =
                                [](const std::string& program, const std::vector<std::string>& args) {
                                  // The system's own PowerShell, never one that the working folder
                                  // or PATH could put first.
                                  return run_hidden(program == "PowerShell" ? windows_powershell_path() : program,
                                                    args, powershell_limit);
                                },
                        });
}

}  // namespace trellivo
