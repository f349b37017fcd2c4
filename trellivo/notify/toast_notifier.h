#pragma once
// Notifications as Windows toasts: each call fills the toast template, writes the script to its
// own file in the temporary folder, runs Windows PowerShell on it and removes the file.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trellivo/notify/notifier.h"
#include "trellivo/notify/toast_script.h"

namespace trellivo {

struct Toast_platform {
  // The user's temporary folder.
  std::function<std::string()> temp_folder;
  // A new random version-4 UUID in its usual text form.
  std::function<std::string()> new_uuid;
  // Creates or replaces the file, readable and writable by its owner only.
  std::function<std::expected<void, Error>(const std::string& path, const std::string& bytes)> write_file;
  // Removes a file (never a folder); its result does not matter to the caller.
  std::function<void(const std::string& path)> remove_file;
  // Runs a program found through the search path with its window hidden and its output discarded,
  // and waits for it: an error when it cannot start or exits non-zero.
  std::function<std::expected<void, Error>(const std::string& program, const std::vector<std::string>& args)> run_hidden;
};

class Toast_notifier : public Notifier {
 public:
  // Without a template (the start-up check could not read the Windows version) every call fails.
  Toast_notifier(std::optional<Toast_template> toast_template, Toast_platform platform);

  std::expected<void, Error> Notify(const std::string& title, const std::string& message, const std::string& appIcon,
                                    const std::vector<Toast_action>& actions) override;

 private:
  std::optional<Toast_template> toast_template_;
  Toast_platform platform_;
};

// The usual text form of a version-4 UUID made from 16 random bytes.
std::string uuid_v4_text(std::array<std::uint8_t, 16> random);

// A version-4 UUID from the system's random source.
std::string new_uuid_v4();

}  // namespace trellivo
