#pragma once
// Addresses of the web application, and the URL check they pass before reaching the browser.
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace trellivo {

// The web application's public site, used until the connection names a server.
inline constexpr std::string_view default_web_app_host = "app.trellivo.com";
inline constexpr std::string_view target_port = "443";

inline constexpr std::string_view app_path = "/app.html";
inline constexpr std::string_view new_task_path = "/app.html?preopen=new_task";

// The host part of a server text: "h" of "h" or "h:port", "[v6]" of "[v6]" or "[v6]:port", and
// "[v6]" of a bare IPv6 literal "v6" (which has no port).
std::string server_host(std::string_view server);

// "https://" + host + path; the host is the server's host (its own port dropped), ":" and
// target_port once a server is known (target_server not empty), else the default host.
std::string web_app_address(std::string_view target_server, std::string_view path);

// Parses an absolute URL (scheme "://" host [":" port] [path] ["?" query] ["#" fragment]) and
// gives it back normalised: scheme and host in lower case.
std::expected<std::string, Error> normalise_url(std::string_view text);

}  // namespace trellivo
