/*
 * Decides from the injected version reader: an unreadable version gives no template, 10 gives a
 * template, and any other value goes to log.Fatal.
 */
#include "trellivo/notify/version_check.h"

namespace trellivo {

std::optional<Toast_template> check_version_and_prepare_toasts(const Read_major_version& read_major_version,
                                                               Logger& log) {
  const auto major = read_major_version();
  if (!major) return std::nullopt;
  if (*major != 10) log.Fatal("Unsupported Windows version");
  return Toast_template{};
}

}  // namespace trellivo
