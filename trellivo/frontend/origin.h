#pragma once
// Who may use the front end: the web application's own origins for "/ws", and only loopback
// host names for every request (a rebound DNS name must not reach us through a browser).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellivo {

// "scheme://host[:port]" in lower case, the scheme's default port dropped; nullopt when `url`
// is not an absolute URL. With `origin_only`, anything after the authority is refused.
std::optional<std::string> origin_of(std::string_view url, bool origin_only = false);

// The upgrade's origin check: no Origin header, the origin of the web-app address the tray menu
// opens, or this front end's own origin on `port`.
bool CheckOrigin(std::optional<std::string_view> origin, std::string_view web_app_address, std::uint16_t port);

// True when a Host header names this front end: 127.0.0.1, localhost or [::1], with no port or `port`.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace trellivo
