/*
 * Answers the day view's routes as plain Day_answer values and turns an answer into a Beast
 * response. answer_day_request sends "/pause" and "/resume" to switch_tracking, which wants POST,
 * an Origin equal to the page's own and the custom header. The other routes want GET or HEAD and
 * an Origin that CheckOrigin accepts, then read the day's record through the ports and give the
 * version text, the content fragment or the whole page. Each port is an optional function: one
 * that is needed but not set gives a 503. day_response adds the fixed headers and treats 204 and
 * HEAD apart.
 */
#include "trellivo/frontend/day_view.h"

#include <optional>

#include "dayview/local_day.h"
#include "dayview/render_day.h"
#include "trellivo/frontend/origin.h"

namespace trellivo {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view day_prefix = "/day/";
constexpr std::string_view page_heading = "Your day,";

// Every plain answer ends in a newline and carries no extra headers.
Day_answer text(http::status status, std::string body) {
  return Day_answer{.status = status, .content_type = "text/plain; charset=utf-8", .body = std::move(body) + "\n",
                    .headers = {}};
}

// A 405 must say in Allow which methods the route takes.
Day_answer not_allowed(std::string_view allowed) {
  auto answer = text(http::status::method_not_allowed, "405 method not allowed");
  answer.headers.emplace_back("Allow", std::string(allowed));
  return answer;
}

// Tells an absent header (nullopt) from one that is present but empty.
std::optional<std::string_view> header(const Http_request& request, std::string_view name) {
  const auto field = request.find(name);
  if (field == request.end()) return std::nullopt;
  return field->value();
}

// The page's own origin: the scheme and the Host it was asked for.
std::optional<std::string> own_origin(const Http_request& request) {
  return origin_of("http://" + std::string(request[http::field::host]), true);
}

// The checks run in this order: method, origin, custom header, port. Unlike the reading routes, a
// missing Origin is refused here.
Day_answer switch_tracking(const Http_request& request, bool pause, const Frontend_ports& ports) {
  if (request.method() != http::verb::post) return not_allowed("POST");
  const auto origin = header(request, "Origin");
  const auto own = own_origin(request);
  // Both sides go through origin_of, so a difference only in case or in a default port still
  // matches.
  if (!origin || !own || origin_of(*origin, true) != *own) return text(http::status::forbidden, "403 origin not allowed");
  // An absent header is an empty optional, which never equals the expected value, so it also gives
  // 403.
  if (header(request, switch_header) != switch_header_value) {
    return text(http::status::forbidden, "403 the switch wants the " + std::string(switch_header) + " header");
  }
  if (!ports.set_paused) return text(http::status::service_unavailable, "503 the switch is not available");
  ports.set_paused(pause);
  // No content type and no body: day_response skips both for a 204.
  return Day_answer{.status = http::status::no_content, .content_type = {}, .body = {}, .headers = {}};
}

dayview::Page_options page_options(const dayview::Timeline_day& day, std::int64_t now) {
  dayview::Page_options options{.heading = std::string(page_heading), .live = true, .previous_date = {},
                                .next_date = {}};
  // One second before the day's start falls in the day before, so the previous link is always set.
  options.previous_date = dayview::local_day_of(day.start_s - 1).date;
  // The next link is offered only once the shown day has ended, so the page never links to a day
  // still to come.
  if (day.end_s <= now) options.next_date = dayview::local_day_of(day.end_s).date;
  return options;
}

}  // namespace

bool is_day_route(std::string_view path) {
  // "/day" without a slash is a route too; answer_day_request then takes an empty date from it.
  return path == "/" || path.starts_with(day_prefix) || path == "/day" || path == "/pause" || path == "/resume";
}

Day_answer answer_day_request(const Http_request& request, std::string_view path, const Frontend_ports& ports,
                              std::uint16_t port) {
  // Handled before the GET/HEAD check because the switch has its own method rule.
  if (path == "/pause" || path == "/resume") return switch_tracking(request, path == "/pause", ports);
  if (request.method() != http::verb::get && request.method() != http::verb::head) return not_allowed("GET, HEAD");
  // Without a web-app address port, "" is passed; origin_of refuses it, so only this front end's
  // own origins pass.
  if (!CheckOrigin(header(request, "Origin"), ports.web_app_address ? ports.web_app_address() : "", port)) {
    return text(http::status::forbidden, "403 origin not allowed");
  }
  if (!ports.read_day || !ports.now) return text(http::status::service_unavailable, "503 the day view is not available");
  // Read once, so "today" and the next link agree.
  const std::int64_t now = ports.now();

  dayview::Timeline_day day;
  std::string_view part;  // after the date: "", "version" or "content"
  if (path == "/") {
    day = dayview::local_day_of(now);
  } else {
    // For "/day" or "/day/" the rest is empty; local_day then judges the empty date.
    const auto rest = path.size() > day_prefix.size() ? path.substr(day_prefix.size()) : std::string_view();
    const auto slash = rest.find('/');
    const std::string date(rest.substr(0, slash));
    // "2026-03-10/version" gives the date "2026-03-10" and the part "version". "2026-03-10/" gives
    // an empty part, as no slash does, so both get the full page.
    if (slash != std::string_view::npos) part = rest.substr(slash + 1);
    auto named = dayview::local_day(date);
    if (!named) {
      // Only a malformed name is a 400; any other refusal from local_day is a 404.
      return named.error().refusal == dayview::Date_refusal::malformed
                 ? text(http::status::bad_request, "400 a day is named as YYYY-MM-DD, as in /day/2026-03-10")
                 : text(http::status::not_found, "404 there is no such day: " + date);
    }
    day = std::move(*named);
    // The part is checked after the date, so a bad date gets its own answer first. On "/" the part
    // stays empty.
    if (part != "" && part != "version" && part != "content") return text(http::status::not_found, "404 page not found");
  }

  const auto record = ports.read_day(day.start_s, day.end_s);
  // The version is short plain text, so the open page can poll it cheaply and fetch the content
  // only when it changes.
  if (part == "version") return text(http::status::ok, dayview::day_version(record, day));
  const auto options = page_options(day, now);
  Day_answer answer{.status = http::status::ok, .content_type = "text/html; charset=utf-8", .body = {}, .headers = {}};
  answer.body = part == "content" ? dayview::render_day_content(record, day, options)
                                  : dayview::render_day_page(record, day, options);
  return answer;
}

http::message_generator day_response(const Http_request& request, Day_answer answer) {
  http::response<http::string_body> res{answer.status, request.version()};
  res.set(http::field::server, "trellivo");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  // No other page may frame ours either; only a header can say so.
  res.set("Content-Security-Policy", std::string(dayview::live_page_policy) + "; frame-ancestors 'none'");
  // An empty content type (the 204) sends no Content-Type header.
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  // set replaces a field of the same name, so an answer's header overrides the defaults above.
  for (const auto& [name, value] : answer.headers) res.set(name, value);
  res.keep_alive(request.keep_alive());
  // A 204 is sent with neither a body nor a length.
  if (answer.status == http::status::no_content) return res;
  const auto size = answer.body.size();
  if (request.method() == http::verb::head) {
    // HEAD reports the length of the body a GET would get, but sends none.
    res.content_length(size);
    return res;
  }
  res.body() = std::move(answer.body);
  // Sets Content-Length from the body that was moved in.
  res.prepare_payload();
  return res;
}

}  // namespace trellivo
