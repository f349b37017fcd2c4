#include <systemd/sd-id128.h>

#include <cerrno>
#include <cstring>

#include "machine_id.h"

namespace machine_tag {

std::expected<std::string, std::string> hardware_id() {
  sd_id128_t app;
  std::memcpy(app.bytes, application_key.data(), application_key.size());
  sd_id128_t id;
  const int rc = sd_id128_get_machine_app_specific(app, &id);
  if (rc == -ENOENT || rc == -ENOMEDIUM) {
    return std::unexpected("/etc/machine-id is missing or empty; this machine has no identity to derive a hardware id from");
  }
  if (rc < 0) return std::unexpected(std::string("cannot derive the hardware id: ") + std::strerror(-rc));
  return to_hex(id.bytes, sizeof id.bytes);
}

}  // namespace machine_tag
