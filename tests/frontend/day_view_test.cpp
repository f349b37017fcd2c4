// The day view over real loopback sockets: its routes, bad dates, who may read it and who may
// flip the pause switch. The record, clock and switch are the fake port's.
#include <gtest/gtest.h>

#include "dayview/local_day.h"
#include "dayview/render_day.h"
#include "tests/frontend/loopback_client.h"
#include "tests/frontend/www_fixture.h"
#include "tests/tracking/log_capture.h"
#include "trellivo/frontend/day_view.h"

namespace trellivo {
namespace {

using namespace testing;

constexpr std::int64_t march_10_noon = 1773100800 + 12 * 3600;  // 2026-03-10 12:00 UTC

TRVX::Event activity(std::int64_t start, std::int64_t length, std::string app, std::string doc) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = length;
  e.End_s = start + length;
  e.Object_type = 3;
  e.App_cat_nb = 5;
  e.App_name = std::move(app);
  e.Doc_name = std::move(doc);
  return e;
}

struct Day_view : ::testing::Test {
  Day_view() {
    fake.set_now(march_10_noon);
    fake.set_day(dayview::Day_record{
        .activities = {{activity(march_10_noon - 3 * 3600, 1800, "Editor", "plan.md"), false},
                       {activity(march_10_noon - 2 * 3600, 600, "Browser", "Docs"), true}},
        .gaps = {},
        .state = dayview::Program_state{.online = true, .paused_since = std::nullopt, .waiting = 1},
    });
  }
  std::string own() const { return "http://127.0.0.1:" + std::to_string(frontend.port); }

  Log_capture log;
  Www_fixture www;
  Fake_session_port fake{log.logger(), www.www_path()};
  Running_frontend frontend{fake};
};

TEST_F(Day_view, RoutesAndDates) {
  const auto today = dayview::local_day_of(march_10_noon);
  const auto day = dayview::local_day("2026-03-10");
  ASSERT_TRUE(day);
  const struct {
    http::verb method;
    std::string target;
    http::status status;
    std::string content_type;
    std::string body_holds;
  } cases[] = {
      {http::verb::get, "/", http::status::ok, "text/html; charset=utf-8", "<h1>Your day, " + today.date + "</h1>"},
      {http::verb::get, "/day/2026-03-10", http::status::ok, "text/html; charset=utf-8", "<h1>Your day, 2026-03-10</h1>"},
      {http::verb::get, "/day/2026-03-10?from=menu", http::status::ok, "text/html; charset=utf-8", "plan.md"},
      {http::verb::get, "/day/2026-03-10/version", http::status::ok, "text/plain; charset=utf-8", ""},
      {http::verb::get, "/day/2026-03-10/content", http::status::ok, "text/html; charset=utf-8",
       "<div id=\"day\" data-version=\""},
      {http::verb::get, "/day/2026-02-30", http::status::not_found, "text/plain; charset=utf-8",
       "404 there is no such day: 2026-02-30\n"},
      {http::verb::get, "/day/1969-12-31", http::status::not_found, "text/plain; charset=utf-8", "no such day"},
      {http::verb::get, "/day/2026-02-30/version", http::status::not_found, "text/plain; charset=utf-8", "no such day"},
      {http::verb::get, "/day/2026-3-10", http::status::bad_request, "text/plain; charset=utf-8",
       "400 a day is named as YYYY-MM-DD"},
      {http::verb::get, "/day/today", http::status::bad_request, "text/plain; charset=utf-8", "YYYY-MM-DD"},
      {http::verb::get, "/day/", http::status::bad_request, "text/plain; charset=utf-8", "YYYY-MM-DD"},
      {http::verb::get, "/day", http::status::bad_request, "text/plain; charset=utf-8", "YYYY-MM-DD"},
      {http::verb::get, "/day/%3Cb%3E", http::status::bad_request, "text/plain; charset=utf-8", "YYYY-MM-DD"},
      {http::verb::get, "/day/2026-03-10/other", http::status::not_found, "text/plain; charset=utf-8", "404"},
      {http::verb::post, "/day/2026-03-10", http::status::method_not_allowed, "text/plain; charset=utf-8", "405"},
      {http::verb::get, "/pause", http::status::method_not_allowed, "text/plain; charset=utf-8", "405"},
      {http::verb::get, "/app.html", http::status::ok, "text/html; charset=utf-8", "<title>app</title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = http_request(frontend.port, {.method = c.method, .target = c.target});
    EXPECT_EQ(answer.result(), c.status);
    EXPECT_EQ(answer[http::field::content_type], c.content_type);
    EXPECT_NE(answer.body().find(c.body_holds), std::string::npos) << answer.body();
    if (c.target.starts_with("/day") || c.target == "/") {
      EXPECT_EQ(answer["Content-Security-Policy"], std::string(dayview::live_page_policy) + "; frame-ancestors 'none'");
      EXPECT_EQ(answer[http::field::cache_control], "no-store");
    }
  }
  // The day asked for is the one read, whole; a bad date reads nothing.
  const auto reads = fake.day_reads();
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[0], (std::pair{today.start_s, today.end_s}));
  EXPECT_EQ(reads[1], (std::pair{day->start_s, day->end_s}));

  const auto version = http_get(frontend.port, "/day/2026-03-10/version").body();
  EXPECT_EQ(version.size(), 17u);
  EXPECT_NE(http_get(frontend.port, "/day/2026-03-10").body().find("data-version=\"" + version.substr(0, 16) + "\""),
            std::string::npos);
  fake.add_activity({activity(march_10_noon - 600, 60, "Mail", "Inbox"), true});
  EXPECT_NE(http_get(frontend.port, "/day/2026-03-10/version").body(), version);

  const auto head = http_request(frontend.port, {.method = http::verb::head, .target = "/day/2026-03-10"});
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(http_get(frontend.port, "/day/2026-03-10").body().size()));
  EXPECT_EQ(head.body(), "");
}

TEST_F(Day_view, OnlyOurHostAndOriginsMayReadIt) {
  const auto port = std::to_string(frontend.port);
  for (const char* target : {"/", "/day/2026-03-10", "/day/2026-03-10/version", "/day/2026-03-10/content"}) {
    SCOPED_TRACE(target);
    const struct {
      std::optional<std::string> host;
      std::optional<std::string> origin;
      http::status status;
    } cases[] = {
        {std::nullopt, std::nullopt, http::status::ok},
        {"localhost:" + port, std::nullopt, http::status::ok},
        {"[::1]:" + port, own(), http::status::ok},
        {std::nullopt, "https://app.trellivo.com", http::status::ok},
        // A name rebound to 127.0.0.1 by its owner's DNS: the browser sends that name.
        {"evil.example:" + port, std::nullopt, http::status::forbidden},
        {"evil.example:" + port, "http://evil.example:" + port, http::status::forbidden},
        {"127.0.0.1:1", std::nullopt, http::status::forbidden},
        {std::nullopt, "http://evil.example:" + port, http::status::forbidden},
        {std::nullopt, "null", http::status::forbidden},
    };
    for (const auto& c : cases) {
      Http_exchange exchange{.target = target, .headers = {}, .host = c.host};
      if (c.origin) exchange.headers.emplace_back("Origin", *c.origin);
      const auto answer = http_request(frontend.port, exchange);
      EXPECT_EQ(answer.result(), c.status) << c.host.value_or("(ours)") << " " << c.origin.value_or("(none)");
      if (c.status == http::status::forbidden) {
        EXPECT_EQ(answer.body().find("plan.md"), std::string::npos);
      }
    }
  }
}

TEST_F(Day_view, OnlyThePagesOwnOriginMayFlipTheSwitch) {
  const auto port = std::to_string(frontend.port);
  const std::pair<std::string, std::string> header{std::string(switch_header), std::string(switch_header_value)};
  const struct {
    const char* name;
    std::string target;
    std::optional<std::string> host;
    std::vector<std::pair<std::string, std::string>> headers;
    http::status status;
  } cases[] = {
      {"no origin", "/pause", std::nullopt, {header}, http::status::forbidden},
      {"another site", "/pause", std::nullopt, {{"Origin", "https://evil.example"}, header}, http::status::forbidden},
      {"the web application", "/pause", std::nullopt, {{"Origin", "https://app.trellivo.com"}, header},
       http::status::forbidden},
      {"our other name", "/pause", std::nullopt, {{"Origin", "http://localhost:" + port}, header},
       http::status::forbidden},
      {"a rebound name", "/pause", "evil.example:" + port, {{"Origin", "http://evil.example:" + port}, header},
       http::status::forbidden},
      {"a form post", "/pause", std::nullopt,
       {{"Origin", own()}, {"Content-Type", "application/x-www-form-urlencoded"}}, http::status::forbidden},
      {"a wrong header", "/pause", std::nullopt, {{"Origin", own()}, {header.first, "yes"}}, http::status::forbidden},
      {"null origin", "/resume", std::nullopt, {{"Origin", "null"}, header}, http::status::forbidden},
      {"the page", "/pause", std::nullopt, {{"Origin", own()}, header}, http::status::no_content},
      {"the page by its other name", "/resume", "localhost:" + port, {{"Origin", "http://localhost:" + port}, header},
       http::status::no_content},
  };
  std::vector<bool> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer =
        http_request(frontend.port, {.method = http::verb::post, .target = c.target, .headers = c.headers, .host = c.host});
    EXPECT_EQ(answer.result(), c.status) << answer.body();
    if (c.status == http::status::no_content) expected.push_back(c.target == "/pause");
    EXPECT_EQ(fake.switches(), expected);
  }
  // The page shows what the switch did.
  EXPECT_NE(http_get(frontend.port, "/").body().find("data-action=\"pause\">Pause tracking"), std::string::npos);
  ASSERT_EQ(http_request(frontend.port, {.method = http::verb::post, .target = "/pause", .headers = {{"Origin", own()}, header}})
                .result(),
            http::status::no_content);
  EXPECT_NE(http_get(frontend.port, "/").body().find("data-action=\"resume\">Resume tracking"), std::string::npos);
}

}  // namespace
}  // namespace trellivo
