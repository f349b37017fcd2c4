#pragma once
// The day view's routes: today's page on "/", any day's on "/day/YYYY-MM-DD", what the open page
// polls ("/day/YYYY-MM-DD/version", then "/day/YYYY-MM-DD/content" when that changed) and the
// pause switch ("POST /pause", "POST /resume"). Plain answers built from the ports, no sockets.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "trellivo/frontend/frontend.h"
#include "trellivo/frontend/static_files.h"

namespace trellivo {

// The header a page of ours sends with the switch: a custom header makes the browser ask first
// for a cross-origin request, and we never say yes.
inline constexpr std::string_view switch_header = "X-Trellivo-Action";
inline constexpr std::string_view switch_header_value = "switch";

struct Day_answer {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// True for the paths the day view answers; the rest are the web application's files and "/ws".
bool is_day_route(std::string_view decoded_path);

// The answer to a request whose Host is already known to be ours. Reading pages follows the
// upgrade's Origin rule (none, the web application's, or ours on `port`); the switch wants the
// page's own origin, the one its Host names, and the custom header. Calls the ports.
Day_answer answer_day_request(const Http_request& request, std::string_view decoded_path,
                              const Frontend_ports& ports, std::uint16_t port);

// The HTTP message for an answer: no caching, no sniffing, no framing, and the page's policy.
boost::beast::http::message_generator day_response(const Http_request& request, Day_answer answer);

}  // namespace trellivo
