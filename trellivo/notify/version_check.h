#pragma once
// The start-up step of the Windows notifications: the program runs only on Windows 10 (and 11,
// which reports 10), and the toast template is prepared only after that check.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "base/logger.h"
#include "trellivo/notify/toast_script.h"

namespace trellivo {

// The registry's "CurrentMajorVersionNumber", or an error when the key or value cannot be read.
using Read_major_version = std::function<std::expected<std::uint32_t, Error>()>;

// A version other than 10 is fatal (exit status 1). When the version cannot be read there is no
// check and no template: toasts then fail and the program goes on.
std::optional<Toast_template> check_version_and_prepare_toasts(const Read_major_version& read_major_version,
                                                               Logger& log);

}  // namespace trellivo
