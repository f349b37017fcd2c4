#include "trellivo/menu/web_address.h"

#include <algorithm>
#include <cctype>

namespace trellivo {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters a browser launcher can be handed unquoted: no controls, spaces, quotes or brackets.
bool is_rest_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Controls, the space and DEL are refused; bytes from 0x80 up pass, so UTF-8 text is kept.
  if (u <= 0x20 || u == 0x7f) return false;
  return c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' && c != '|' &&
         c != '}';
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char, so bytes above 0x7f never reach tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Error parse_error(std::string_view text, std::string_view why) {
  return Error("parse \"" + std::string(text) + "\": " + std::string(why));
}

}  // namespace

std::string server_host(std::string_view server) {
  // "[::1]:8080" gives "[::1]".
  if (server.starts_with('[')) return std::string(server.substr(0, server.find(']') + 1));
  const auto colon = server.find(':');
  if (colon == std::string_view::npos) return std::string(server);
  // More than one colon and no brackets: a bare IPv6 literal, which has no port.
  if (server.find(':', colon + 1) != std::string_view::npos) {
    std::string bracketed(1, '[');
    // "::1" gives "[::1]".
    bracketed.append(server).push_back(']');
    return bracketed;
  }
  // "h:8080" gives "h".
  return std::string(server.substr(0, colon));
}

std::string web_app_address(std::string_view target_server, std::string_view path) {
  std::string address = "https://";
  if (target_server.empty()) {
    address += default_web_app_host;
  } else {
    address += server_host(target_server);
    address += ':';
    address += target_port;
  }
  address += path;
  return address;
}

std::expected<std::string, Error> normalise_url(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::unexpected(parse_error(text, "missing scheme"));
  const auto scheme = text.substr(0, scheme_end);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
    return std::unexpected(parse_error(text, "invalid scheme"));
  }
  const auto rest = text.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#', or else at the end of the text.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto authority = rest.substr(0, authority_end);
  // A bracketed IPv6 literal holds colons of its own; the port's colon follows the bracket.
  const bool bracketed = authority.starts_with('[');
  const auto host_end = bracketed ? authority.find(']') : authority.find(':');
  if (bracketed && host_end == std::string_view::npos) return std::unexpected(parse_error(text, "invalid host"));
  const auto host = bracketed ? authority.substr(1, host_end - 1) : authority.substr(0, host_end);
  const auto is_ip6_char = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; };
  // The unary + turns the lambda into a function pointer, so both branches of the conditional have
  // one type.
  if (host.empty() || !std::all_of(host.begin(), host.end(), bracketed ? +is_ip6_char : is_host_char)) {
    return std::unexpected(parse_error(text, "invalid host"));
  }
  // When an unbracketed host has no port, host_end is npos; the min turns that into an empty
  // remainder.
  const auto after_host = bracketed ? authority.substr(host_end + 1) : authority.substr(std::min(host_end, authority.size()));
  // Only a port may follow a bracketed host, so "[::1]x" is refused.
  if (!after_host.empty() && after_host[0] != ':') return std::unexpected(parse_error(text, "invalid host"));
  const auto colon = after_host.empty() ? std::string_view::npos : authority.size() - after_host.size();
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    // An empty port, as in "h:", passes this check.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::unexpected(parse_error(text, "invalid port"));
    }
  }
  const auto tail = rest.substr(authority_end);
  if (!std::all_of(tail.begin(), tail.end(), is_rest_char)) {
    return std::unexpected(parse_error(text, "invalid character in path"));
  }
  return lower(scheme) + "://" + lower(authority) + std::string(tail);
}

}  // namespace trellivo
