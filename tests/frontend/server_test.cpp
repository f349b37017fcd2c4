// The front end over real loopback sockets, with the session side played by a fake port.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/frontend/loopback_client.h"
#include "tests/frontend/www_fixture.h"
#include "tests/tracking/log_capture.h"
#include "trellivo/frontend/static_files.h"

namespace trellivo {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Matches a whole captured line exactly; use lines_contain when the end of a line carries system
// error text.
bool has_line(const Log_capture& log, std::string_view line) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Some lines are written just after the client has its answer.
bool wait_for_line(const Log_capture& log, std::string_view line) {
  // Polls the capture every 10 ms for up to ten seconds before giving up.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (has_line(log, line)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool lines_contain(const Log_capture& log, std::string_view part) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// Members are built in order, so the fake gets the capture's logger and the fixture's folder; each
// test starts with a fresh log, folder and session.
struct Frontend : ::testing::Test {
  Log_capture log;
  Www_fixture www;
  Fake_session_port fake{log.logger(), www.www_path()};
};

// The page sends one frame "server/id". The table seeds the fake's session, fixes what reconnect
// answers and gives the expected reply: "-" with no session anywhere, the program's "server/id"
// when it has one, "0" after an accepted hand-over, and no reply at all otherwise.
TEST_F(Frontend, TheSessionExchangeOverTheWire) {
  struct Case {
    const char* name;
    const char* server_before;
    std::uint64_t id_before;
    bool dial_succeeds;
    std::string message;
    bool binary;
    std::optional<std::string> answer;
    std::uint64_t id_after;
  };
  // Tracing "hand-over with a failing dial": the fake starts at id 0, "srv/42" sets the session to
  // srv/42, reconnect answers false, so no reply is sent, yet id_after is still 42.
  const Case cases[] = {
      {"no session anywhere", "", 0, false, "srv/0", false, "-", 0},
      {"the program's session", "h:443", 42, false, "srv/0", false, "h:443/42", 42},
      {"hand-over accepted", "", 0, true, "srv/42", false, "0", 42},
      {"hand-over with a failing dial", "", 0, false, "srv/42", false, std::nullopt, 42},
      {"hand-over while the program has a session", "h:443", 7, true, "srv/42", false, std::nullopt, 7},
      {"binary asks in binary", "", 0, false, "srv/0", true, "-", 0},
      {"binary hand-over", "", 0, true, "srv/42", true, "0", 42},
      {"not a number", "", 0, true, "srv/abc", false, std::nullopt, 0},
      {"two slashes", "", 0, true, "a/b/c", false, std::nullopt, 0},
      {"no slash", "", 0, true, "abc", false, std::nullopt, 0},
      {"empty", "", 0, true, "", false, std::nullopt, 0},
  };
  // One front end serves every row; each exchange uses a new connection, and the fake's session
  // and reconnect answer are reset at the top of each pass.
  Running_frontend frontend(fake);
  for (const auto& c : cases) {
    fake.set(Session_view{c.server_before, c.id_before});
    fake.on_reconnect([ok = c.dial_succeeds](const Session_view&) { return ok; });
    const auto out = ws_exchange(frontend.port, {.messages = {c.message}, .binary = c.binary});
    EXPECT_EQ(out.handshake_status, 101u) << c.name;
    EXPECT_EQ(out.answer, c.answer) << c.name;
    // A reply, when there is one, uses the same frame type as the page's message.
    if (out.answer) {
      EXPECT_EQ(out.answer_binary, c.binary) << c.name;
    }
    // Closed with a closing handshake on every path.
    EXPECT_EQ(out.end, websocket::error::closed) << c.name << ": " << out.end.message();
    EXPECT_EQ(fake.get().Id, c.id_after) << c.name;
  }
}

// The failed dial of the first page leaves srv/42 in place, so the next page's "srv/0" is answered
// with it, and reconnect is counted only once.
TEST_F(Frontend, AFailedDialKeepsTheIdForTheNextPage) {
  Running_frontend frontend(fake);
  fake.on_reconnect([](const Session_view&) { return false; });
  EXPECT_EQ(ws_exchange(frontend.port, {.messages = {"srv/42"}}).answer, std::nullopt);
  EXPECT_EQ(ws_exchange(frontend.port, {.messages = {"srv/0"}}).answer, "srv/42");
  EXPECT_EQ(fake.reconnects(), 1);
}

// "a/b/c" is split at its first slash, so the id that fails to parse is "b/c"; "abc" has no slash
// and is logged as an invalid message.
TEST_F(Frontend, TheFailureLinesOfTheExchange) {
  Running_frontend frontend(fake);
  ws_exchange(frontend.port, {.messages = {"srv/abc"}});
  ws_exchange(frontend.port, {.messages = {"a/b/c"}});
  ws_exchange(frontend.port, {.messages = {"abc"}});
  ws_exchange(frontend.port, {.messages = {"srv/0"}});
  EXPECT_TRUE(has_line(log, "ERROR parse session id:parse \"abc\": invalid syntax"));
  EXPECT_TRUE(has_line(log, "ERROR parse session id:parse \"b/c\": invalid syntax"));
  EXPECT_TRUE(has_line(log, "ERROR invalid message: abc"));
  EXPECT_TRUE(has_line(log, "DEBUG  <-- recv from websocket: 97"));
  EXPECT_TRUE(has_line(log, "INFO unauth request, asking for credentials"));
}

// Only the first frame is read: the later "abc" never yields an invalid message line, and the
// credentials line appears just once.
TEST_F(Frontend, ASecondMessageIsNeverRead) {
  Running_frontend frontend(fake);
  const auto out = ws_exchange(frontend.port, {.messages = {"srv/0", "abc", "srv/0"}});
  EXPECT_EQ(out.answer, "-");
  EXPECT_EQ(out.end, websocket::error::closed);
  EXPECT_FALSE(lines_contain(log, "invalid message"));
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO unauth request, asking for credentials"), 1);
}

// The page closes with going_away without a message; the server's read error is logged after the
// client is gone, hence the wait.
TEST_F(Frontend, APageThatLeavesWithoutAMessage) {
  Running_frontend frontend(fake);
  {
    net::io_context io;
    websocket::stream<tcp::socket> ws(connect_loopback(io, frontend.port));
    ws.handshake("127.0.0.1", "/ws");
    ws.close(websocket::close_code::going_away);
  }
  EXPECT_TRUE(wait_for_line(log, "ERROR read: The WebSocket stream was gracefully closed at both endpoints"))
      << ::testing::PrintToString(log.lines());
}

// Plain GETs at "/ws", its percent-encoded form and a query-string form all fail as upgrades with
// 400; the body never carries the file handler's not-found text.
TEST_F(Frontend, PlainHttpToWsIsAFailedUpgradeNeverAFile) {
  Running_frontend frontend(fake);
  for (const char* target : {"/ws", "/%77s", "/ws?x=1"}) {
    const auto response = http_get(frontend.port, target);
    EXPECT_EQ(response.result(), http::status::bad_request) << target;
    EXPECT_EQ(response.body().find("a file named ws"), std::string::npos) << target;
  }
  EXPECT_TRUE(wait_for_line(log, "ALERT Error upgrading connection: The WebSocket handshake Connection field is missing the upgrade token"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(Frontend, OnlyTheWebApplicationsOriginsMayUpgrade) {
  Running_frontend frontend(fake);
  // Built from the port chosen at run time, since the front end listens on a free port.
  const auto own = "http://127.0.0.1:" + std::to_string(frontend.port);
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},
      {"https://app.trellivo.com", true},
      {own, true},
      {"http://localhost:" + std::to_string(frontend.port), true},
      {"http://evil.example:" + std::to_string(frontend.port), false},
      {"https://evil.example", false},
      {"null", false},
  };
  for (const auto& [origin, accepted] : cases) {
    const auto out = ws_exchange(frontend.port, {.messages = {"srv/0"}, .origin = origin});
    // A refused origin is turned away at the handshake with 403 and so never gets an answer.
    EXPECT_EQ(out.handshake_status, accepted ? 101u : 403u) << origin.value_or("(none)");
    EXPECT_EQ(out.answer.has_value(), accepted) << origin.value_or("(none)");
  }
  EXPECT_TRUE(wait_for_line(log, "ALERT Error upgrading connection: websocket: request origin not allowed: http://evil.example:" +
                                     std::to_string(frontend.port)));
  // The menu now follows a server: its site is the web app's origin.
  fake.set_web_app_address("https://srv.example:443/app.html");
  // The address is read per handshake: after the change the server's origin without its port is
  // accepted and the default origin is refused, with no restart.
  EXPECT_EQ(ws_exchange(frontend.port, {.messages = {"srv/0"}, .origin = "https://srv.example"}).handshake_status, 101u);
  EXPECT_EQ(ws_exchange(frontend.port, {.messages = {"srv/0"}, .origin = "https://app.trellivo.com"}).handshake_status,
            403u);
}

// The Host check covers both files and "/ws": a foreign name gets 403, a loopback name is served.
TEST_F(Frontend, ARequestForAnotherHostNameIsRefused) {
  Running_frontend frontend(fake);
  const auto port = std::to_string(frontend.port);
  EXPECT_EQ(http_request(frontend.port, {.target = "/app.html", .host = "evil.example:" + port}).result(),
            http::status::forbidden);
  EXPECT_EQ(http_request(frontend.port, {.target = "/app.html", .host = "localhost:" + port}).result(), http::status::ok);
  EXPECT_EQ(http_request(frontend.port, {.target = "/ws", .host = "evil.example:" + port}).result(), http::status::forbidden);
  EXPECT_TRUE(wait_for_line(log, "ALERT Error upgrading connection: websocket: host not allowed: evil.example:" + port));
}

// The expected bodies and types come from Www_fixture's files; a query string does not change
// which file is served, and a folder without an index gives 404.
TEST_F(Frontend, StaticFiles) {
  Running_frontend frontend(fake);
  const auto app = http_get(frontend.port, "/app.html");
  EXPECT_EQ(app.result(), http::status::ok);
  EXPECT_EQ(app[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(app.body(), "<!doctype html><title>app</title>");
  EXPECT_EQ(http_get(frontend.port, "/css/app.css")[http::field::content_type], "text/css; charset=utf-8");
  EXPECT_EQ(http_get(frontend.port, "/css/").body(), "css index");
  EXPECT_EQ(http_get(frontend.port, "/app.html?preopen=new_task").body(), app.body());
  EXPECT_EQ(http_get(frontend.port, "/missing.js").result(), http::status::not_found);
  EXPECT_EQ(http_get(frontend.port, "/empty/").result(), http::status::not_found);

  // HEAD reports the GET body's length but sends no body.
  const auto head = http_request(frontend.port, {.method = http::verb::head, .target = "/app.html"});
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(app.body().size()));
  EXPECT_EQ(head.body(), "");

  // Each other method gets 405 with an Allow header naming the two that are served.
  for (const auto method : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
    const auto refused = http_request(frontend.port, {.method = method, .target = "/app.html"});
    EXPECT_EQ(refused.result(), http::status::method_not_allowed) << method;
    EXPECT_EQ(refused[http::field::allow], "GET, HEAD");
  }

  // The Last-Modified date must parse; sending it back gives 304 with no body, while a date one
  // second earlier gives the full file.
  const std::string modified(app[http::field::last_modified]);
  ASSERT_TRUE(parse_http_date(modified)) << modified;
  const auto not_modified = http_request(frontend.port, {.target = "/app.html", .headers = {{"If-Modified-Since", modified}}});
  EXPECT_EQ(not_modified.result(), http::status::not_modified);
  EXPECT_EQ(not_modified.body(), "");
  const auto older = http_date(*parse_http_date(modified) - std::chrono::seconds(1));
  EXPECT_EQ(http_request(frontend.port, {.target = "/app.html", .headers = {{"If-Modified-Since", older}}}).result(),
            http::status::ok);
}

// Each target tries to climb out of the folder through dot segments, encoded or double-encoded
// slashes, backslashes or a NUL; none may answer 200 or return the fixture's secret.
TEST_F(Frontend, NoFileOutsideTheFolderInAnyEncoding) {
  Running_frontend frontend(fake);
  for (const char* target : {
           "/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
           "/..%2fsecret.txt", "/css%2f..%2f..%2fsecret.txt", "/%252e%252e/secret.txt", "/%252e%252e%252fsecret.txt",
           "/..%5csecret.txt", "/..\\secret.txt", "/%2e%2e%5c%2e%2e%5csecret.txt", "/app.html%00.png",
           "/%2f..%2fsecret.txt", "//../secret.txt", "/...%2fsecret.txt", "/.%2e/secret.txt",
       }) {
    const auto response = http_get(frontend.port, target);
    EXPECT_NE(response.result(), http::status::ok) << target;
    EXPECT_EQ(response.body().find(Www_fixture::secret), std::string::npos) << target;
  }
}

// Paths a hostile page can make a browser ask for. Each gets its answer and the server goes on
// serving: nothing here may build a path the platform cannot convert or name a device.
TEST_F(Frontend, HostilePathsAreAnsweredAndTheServerGoesOn) {
  // Written before the server starts, so a well-formed UTF-8 file name exists to be served.
  Www_fixture::write(www.www() / utf8_path("caf\xc3\xa9.txt"), "coffee");
  Running_frontend frontend(fake);
  // A single 7000-byte segment fits and is just not found (404), while three of them, about 21000
  // bytes, exceed the request size and get 431.
  const std::string long_name(7000, 'a');
  struct Case {
    std::string target;
    unsigned status;
  };
  const Case cases[] = {
      {"/%ff", 400},
      {"/%fe%ff", 400},
      {"/app%80.html", 400},
      {"/%c3", 400},                 // cut short
      {"/%c3%28", 400},              // bad continuation
      {"/%c0%af", 400},              // overlong "/"
      {"/%c1%bf", 400},              // overlong
      {"/%e0%80%af", 400},           // overlong, three bytes
      {"/%f0%80%80%af", 400},        // overlong, four bytes
      {"/%ed%a0%80", 400},           // encoded surrogate U+D800
      {"/%ed%bf%bf.html", 400},      // encoded surrogate U+DFFF
      {"/%f4%90%80%80", 400},        // above U+10FFFF
      {"/%f8%88%80%80%80", 400},     // five-byte form
      {"/app.html%00", 400},
      {"/%00", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/%2e%2e%2f%2e%2e%2fsecret.txt", 400},
      {"/..%5csecret.txt", 400},
      {"/css\\..\\..\\secret.txt", 400},
      {"/%5c%5c127.0.0.1%5cshare", 400},
      {"/CON", 400},
      {"/con", 400},
      {"/nul.txt", 400},
      {"/css/AUX.html", 400},
      {"/com1", 400},
      {"/LPT9.css", 400},
      {"/CONOUT$", 400},
      {"/C:/Windows/win.ini", 400},
      {"/app.html::$DATA", 400},
      {"/" + long_name, 404},
      {"/" + long_name + "/" + long_name + "/" + long_name, 431},
      {"/caf%c3%a9.txt", 200},       // well-formed UTF-8 is served
      {"/%e2%82%ac.html", 404},
  };
  // After each case the server must still serve app.html; ASSERT stops the loop at the first case
  // that breaks it. Targets are cut to 40 characters in messages.
  for (const auto& c : cases) {
    const auto response = http_get(frontend.port, c.target);
    EXPECT_EQ(response.result_int(), c.status) << c.target.substr(0, 40);
    EXPECT_EQ(response.body().find(Www_fixture::secret), std::string::npos) << c.target.substr(0, 40);
    ASSERT_EQ(http_get(frontend.port, "/app.html").result(), http::status::ok) << "after " << c.target.substr(0, 40);
  }
  EXPECT_EQ(http_get(frontend.port, "/caf%c3%a9.txt").body(), "coffee");
}

// Three requests on one socket without closing; the buffer is shared because bytes read past one
// response belong to the next.
TEST_F(Frontend, KeepAliveServesSeveralRequestsOnOneConnection) {
  Running_frontend frontend(fake);
  net::io_context io;
  auto socket = connect_loopback(io, frontend.port);
  beast::flat_buffer buffer;
  for (int i = 0; i < 3; ++i) {
    http::request<http::empty_body> request{http::verb::get, "/app.html", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result(), http::status::ok);
  }
}

// Reads until the server closes; false when it is still open after `limit`.
bool closed_by_server(tcp::socket& socket, std::chrono::seconds limit) {
  std::promise<bool> result;
  auto future = result.get_future();
  std::thread reader([&] {
    char byte;
    beast::error_code ec;
    while (!ec) socket.read_some(net::buffer(&byte, 1), ec);
    result.set_value(true);
  });
  const bool closed = future.wait_for(limit) == std::future_status::ready;
  if (!closed) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  reader.join();
  return closed;
}

// With a 300 ms idle limit, a silent connection, a request missing its closing blank line and a
// keep-alive connection after its answer must all be closed by the server.
TEST_F(Frontend, StalledClientsAreClosedAfterTheIdleLimit) {
  Running_frontend frontend(fake, {.idle = 300ms});
  net::io_context io;
  auto silent = connect_loopback(io, frontend.port);
  auto unfinished = connect_loopback(io, frontend.port);
  net::write(unfinished, net::buffer(std::string_view("GET /app.html HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  auto idle_keep_alive = connect_loopback(io, frontend.port);
  net::write(idle_keep_alive, net::buffer(std::string_view("GET /app.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  EXPECT_TRUE(closed_by_server(silent, 10s));
  EXPECT_TRUE(closed_by_server(unfinished, 10s));
  EXPECT_TRUE(closed_by_server(idle_keep_alive, 10s));

  // A page that opens "/ws" and never speaks.
  websocket::stream<tcp::socket> ws(connect_loopback(io, frontend.port));
  ws.handshake("127.0.0.1", "/ws");
  // A websocket that never sends is closed the same way and its timeout is logged.
  EXPECT_TRUE(closed_by_server(ws.next_layer(), 10s));
  EXPECT_TRUE(wait_for_line(log, "ERROR read: The socket was closed due to a timeout"))
      << ::testing::PrintToString(log.lines());
}

// Reading both answers first proves the server has taken both connections, so the third is over
// the limit of two and must be closed.
TEST_F(Frontend, SimultaneousConnectionsAreBounded) {
  Running_frontend frontend(fake, {.max_connections = 2});
  net::io_context io;
  auto first = connect_loopback(io, frontend.port);
  auto second = connect_loopback(io, frontend.port);
  // Let both be taken before the third arrives.
  net::write(first, net::buffer(std::string_view("GET /app.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  net::write(second, net::buffer(std::string_view("GET /app.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  for (auto* s : {&first, &second}) {
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(*s, buffer, response);
  }
  auto third = connect_loopback(io, frontend.port);
  EXPECT_TRUE(closed_by_server(third, 10s));
  first.close();
  // The slot comes back once the server has seen the close.
  bool served = false;
  // The freed slot shows up only after the server notices the close; up to 100 tries 20 ms apart,
  // with connection errors in between caught and retried.
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    try {
      served = http_get(frontend.port, "/app.html").result() == http::status::ok;
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(served);
}

TEST_F(Frontend, DisconnectClosesTheListenerAndRunFeReturns) {
  auto frontend = std::make_unique<Running_frontend>(fake);
  const auto port = frontend->port;
  EXPECT_EQ(http_get(port, "/app.html").result(), http::status::ok);
  // When the hook returns the port is free for the next program: nothing listens any more.
  // (Under Wine a socket with an accept pending lingers a moment after it is closed.)
  fake.disconnect();
  // True when a connection attempt fails, meaning nothing listens on the port.
  const auto refused = [port] {
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    return bool(ec);
  };
  bool closed = refused();
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(20ms);
    closed = refused();
  }
  EXPECT_TRUE(closed) << "still listening after the close hook returned";
  // run_FE must return once the listener is closed and log that.
  EXPECT_TRUE(frontend->stop());
  EXPECT_TRUE(has_line(log, "ERROR http server error: listener closed"));
  // The hook outlives the server harmlessly.
  fake.disconnect();
}

// Takes 127.0.0.1 and, where the machine has it, [::1] on one port, as another program would.
struct Port_holder {
  net::io_context io;
  tcp::acceptor v4{io};
  tcp::acceptor v6{io};
  std::uint16_t port = 0;

  Port_holder() {
    v4.open(tcp::v4());
    v4.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    v4.listen();
    port = v4.local_endpoint().port();
    beast::error_code ec;
    v6.open(tcp::v6(), ec);
    if (!ec) v6.set_option(net::ip::v6_only(true), ec);
    if (!ec) v6.bind(tcp::endpoint(net::ip::make_address("::1"), port), ec);
    if (!ec) v6.listen(net::socket_base::max_listen_connections, ec);
  }
  void release() {
    v4.close();
    beast::error_code ignored;
    v6.close(ignored);
  }
};

// With the port held, each retry 50 ms apart fails, yet the failure is logged once and
// on_listening is never called; after release the front end listens exactly once and serves.
TEST_F(Frontend, ATakenPortIsLoggedOnceAndRetriedWhileTrackingGoesOn) {
  Port_holder holder;
  std::atomic<int> listening{0};
  Frontend_ports ports = fake.ports();
  Frontend_limits limits{.port = holder.port, .listen_retry = 50ms, .on_listening = [&](std::uint16_t) { ++listening; }};
  std::thread server([&] { run_FE(ports, limits); });
  // The line ends with the system's error text, so it is matched by prefix.
  const auto failure = "ERROR cannot listen for the web front end: listen tcp 127.0.0.1:" + std::to_string(holder.port) + ": ";
  for (int i = 0; i < 500 && !lines_contain(log, failure); ++i) std::this_thread::sleep_for(10ms);
  // About six retries happen in this pause, enough to catch a repeated log line.
  std::this_thread::sleep_for(300ms);  // several retries
  EXPECT_EQ(listening.load(), 0);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(failure); }), 1)
      << ::testing::PrintToString(lines);

  holder.release();
  for (int i = 0; i < 500 && listening.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listening.load(), 1);
  EXPECT_EQ(http_get(holder.port, "/app.html").result(), http::status::ok);
  fake.disconnect();
  server.join();
  EXPECT_TRUE(has_line(log, "ERROR http server error: listener closed"));
}

// Holds the port on one loopback address only.
struct One_address_holder {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  bool held = false;

  // held stays false if any step fails; with wanted 0 the port comes from the bound endpoint.
  One_address_holder(const char* address, std::uint16_t wanted) {
    beast::error_code ec;
    const auto ip = net::ip::make_address(address);
    acceptor.open(ip.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec && ip.is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(ip, wanted), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    held = !ec;
    if (held) port = acceptor.local_endpoint().port();
  }
  void release() { acceptor.close(); }
};

// Any exception, a refused connection among them, counts as not serving.
bool serves_on(std::uint16_t port, const char* address) {
  try {
    net::io_context io;
    auto socket = connect_loopback(io, port, address);
    http::request<http::string_body> request{http::verb::get, "/app.html", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.result() == http::status::ok;
  } catch (const std::exception&) {
    return false;
  }
}

// For each address in turn, one loopback address is held while the other is free: the front end
// must report listening, serve on the free one and log the held one once, with IPv6 written in
// brackets; after release it serves both. Each pass has its own log and fake so counts do not mix.
TEST_F(Frontend, OneLoopbackAddressTakenIsLoggedAndRetriedWhileTheOtherServes) {
  for (const auto& [held_address, free_address, held_text] :
       {std::tuple{"127.0.0.1", "::1", "127.0.0.1"}, std::tuple{"::1", "127.0.0.1", "[::1]"}}) {
    SCOPED_TRACE(held_address);
    // A free port on both addresses, then held on one of them.
    std::uint16_t port = 0;
    {
      // The probe finds a port free on [::1] and releases it at the end of this block; without
      // IPv6 the test is skipped.
      One_address_holder probe("::1", 0);
      if (!probe.held) GTEST_SKIP() << "no IPv6 loopback here";
      port = probe.port;
    }
    One_address_holder holder(held_address, port);
    ASSERT_TRUE(holder.held);
    Log_capture run_log;
    Fake_session_port run_fake{run_log.logger(), www.www_path()};
    Frontend_ports ports = run_fake.ports();
    std::promise<void> listening;
    Frontend_limits limits{.port = port, .listen_retry = 50ms, .on_listening = [&](std::uint16_t) { listening.set_value(); }};
    std::thread server([&] { run_FE(ports, limits); });
    // on_listening fires while one address is still held, so listening on one address counts as
    // listening.
    ASSERT_EQ(listening.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(serves_on(port, free_address));
    const auto failure = "ERROR cannot listen for the web front end: listen tcp " + std::string(held_text) + ":" +
                         std::to_string(port) + ": ";
    for (int i = 0; i < 500 && !lines_contain(run_log, failure); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(lines_contain(run_log, failure)) << ::testing::PrintToString(run_log.lines());

    holder.release();
    const auto listening_line = "INFO web front end listening on port " + std::to_string(port);
    EXPECT_TRUE(wait_for_line(run_log, listening_line)) << ::testing::PrintToString(run_log.lines());
    EXPECT_TRUE(serves_on(port, held_address));
    EXPECT_TRUE(serves_on(port, free_address));
    const auto lines = run_log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(failure); }), 1);
    run_fake.disconnect();
    server.join();
  }
}

// A disconnect during the retry loop must still make run_FE return and log the closed listener.
TEST_F(Frontend, DisconnectWhileTheTakenPortIsRetriedStillReturns) {
  Port_holder holder;
  Frontend_ports ports = fake.ports();
  Frontend_limits limits{.port = holder.port, .listen_retry = 50ms};
  std::thread server([&] { run_FE(ports, limits); });
  // Waits for the first failed listen, so the disconnect falls inside the retry loop.
  for (int i = 0; i < 500 && !lines_contain(log, "cannot listen"); ++i) std::this_thread::sleep_for(10ms);
  fake.disconnect();
  server.join();
  EXPECT_TRUE(has_line(log, "ERROR http server error: listener closed"));
}

}  // namespace
}  // namespace trellivo
