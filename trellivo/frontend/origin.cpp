/*
 * Parses URLs and Host headers just far enough to compare origins. origin_of lower-cases the
 * scheme and host, trims leading zeros from the port and drops a scheme's default port, so two
 * equal origins become equal strings. CheckOrigin and is_loopback_host both rest on
 * split_authority and on that normalized form.
 */
#include "trellivo/frontend/origin.h"

#include <algorithm>
#include <cctype>

namespace trellivo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Authority {
  std::string_view host;  // brackets kept for IPv6
  std::optional<std::string_view> port;
};

// A bracketed IPv6 host keeps its brackets; any other host runs up to the first colon. "host:" is
// refused because the port after the colon must be one or more digits. "user@host" is refused
// because '@' is not a host character.
std::optional<Authority> split_authority(std::string_view authority) {
  Authority out;
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!after_host.empty()) {
    if (after_host[0] != ':' || !all_digits(after_host.substr(1))) return std::nullopt;
    out.port = after_host.substr(1);
  }
  const bool host_ok = !out.host.empty() && std::all_of(out.host.begin(), out.host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '[' || c == ']' ||
           c == ':';
  });
  if (!host_ok) return std::nullopt;
  return out;
}

// Keeps one digit: "000" becomes "0" and "0080" becomes "80".
std::string_view trim_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return digits;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url, bool origin_only) {
  const auto scheme_end = url.find("://");
  // A URL starting with "://" has an empty scheme and is refused.
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const auto scheme = lower(url.substr(0, scheme_end));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  const auto rest = url.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#', or else at the end of the text.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (origin_only && authority_end != rest.size()) return std::nullopt;
  const auto authority = split_authority(rest.substr(0, authority_end));
  if (!authority) return std::nullopt;
  std::string origin = scheme + "://" + lower(authority->host);
  if (authority->port) {
    const auto port = trim_leading_zeros(*authority->port);
    const bool is_default = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!is_default) {
      origin += ':';
      origin += port;
    }
  }
  return origin;
}

bool CheckOrigin(std::optional<std::string_view> origin, std::string_view web_app_address, std::uint16_t port) {
  // No Origin header passes; one that is present but unparsable is refused.
  if (!origin) return true;
  const auto asked = origin_of(*origin, true);
  if (!asked) return false;
  // The web-app address may carry a path, because origin_only is off for it.
  if (const auto web_app = origin_of(web_app_address); web_app && *asked == *web_app) return true;
  const auto port_text = std::to_string(port);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    std::string own = "http://";
    own.append(host).append(":").append(port_text);
    if (origin_of(own) == *asked) return true;
  }
  return false;
}

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  const auto authority = split_authority(host);
  if (!authority) return false;
  // The ports are compared after trimming, so "localhost:018357" passes for port 18357. A Host
  // without a port also passes.
  if (authority->port && trim_leading_zeros(*authority->port) != std::to_string(port)) return false;
  // Host names are matched without regard to case.
  const auto name = lower(authority->host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace trellivo
