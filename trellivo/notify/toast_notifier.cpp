/*
 * Turns each notification into a filled PowerShell script in a uniquely named temporary file, runs
 * it and deletes it. Every system effect goes through the Toast_platform functions, so they can be
 * replaced. It also makes the random UUIDs that name those files.
 */
#include "trellivo/notify/toast_notifier.h"

#include <random>
#include <utility>

namespace trellivo {

Toast_notifier::Toast_notifier(std::optional<Toast_template> toast_template, Toast_platform platform)
    : toast_template_(std::move(toast_template)), platform_(std::move(platform)) {}

std::expected<void, Error> Toast_notifier::Notify(const std::string& title, const std::string& message,
                                                  const std::string& appIcon,
                                                  const std::vector<Toast_action>& actions) {
  if (!toast_template_) return std::unexpected(Error("toast: no template: the Windows version could not be read"));
  Data_for_toast data;
  data.AppID = powershell_app_id;
  data.Title = title;
  data.Message = message;
  data.Icon = appIcon;
  data.Actions = actions;
  auto script = toast_template_->fill(data);
  if (!script) return std::unexpected(script.error());

  std::string path = platform_.temp_folder();
  // A separator is added only when the folder lacks one: "/tmp" becomes "/tmp/<uuid>.ps1", and a
  // folder that already ends in a backslash gets nothing.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += platform_.new_uuid() + ".ps1";

  // Windows PowerShell reads a script without the byte order mark in the system's code page.
  if (auto written = platform_.write_file(path, "\xEF\xBB\xBF" + *script); !written) {
    // A failed write may have left part of the file behind.
    platform_.remove_file(path);
    return std::unexpected(written.error());
  }
  auto ran = platform_.run_hidden("PowerShell", {"-ExecutionPolicy", "Bypass", "-File", path});
  // The file is removed whatever the run's outcome, before the result is reported.
  platform_.remove_file(path);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> random) {
  // Byte 6's high nibble becomes 4 and byte 8's top two bits become 10; 0xFF in both places
  // becomes 0x4F and 0xBF.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);  // version 4
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < random.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[random[i] >> 4];
    text += hex[random[i] & 0x0F];
  }
  return text;
}

std::string new_uuid_v4() {
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each draw fills four bytes, lowest byte first.
    const auto word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return uuid_v4_text(bytes);
}

}  // namespace trellivo
