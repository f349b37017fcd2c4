/*
 * Runs run_FE on a thread of its own against a Fake_session_port and gives tests small blocking
 * Beast clients that reach it over loopback. The Running_frontend constructor waits until run_FE
 * reports its port through on_listening, so a test may connect as soon as it has the object; stop
 * plays `disconnect` through the fake's close hook and then waits for run_FE to return.
 * http_request and ws_exchange each build a fresh io_context and socket per call, do one exchange
 * and hand back what arrived, leaving every judgement to the test.
 */
#pragma once
// A Beast client on loopback for the front end under test, and the front end itself run on a
// thread of its own with a fake session port.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/frontend/fake_session_port.h"
#include "trellivo/frontend/frontend.h"

namespace trellivo::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// run_FE on its own thread; stopped the way `disconnect` stops it.
class Running_frontend {
 public:
  // The fake is held by reference and must outlive this object; ports_ and limits_ are members
  // because the thread passes them to run_FE and they must live as long as it runs.
  Running_frontend(Fake_session_port& fake, Frontend_limits limits = {}) : fake_(fake), ports_(fake.ports()) {
    // The fixed frontend_port becomes 0, so the system picks a free port and parallel runs or an
    // installed program cannot clash with the test.
    if (limits.port == frontend_port) limits.port = 0;
    // The promise is shared with the on_listening copy kept in limits_, so the callback never
    // refers to this constructor's stack.
    auto listening = std::shared_ptr<std::promise<std::uint16_t>>(new std::promise<std::uint16_t>);
    auto taken = listening->get_future();
    limits.on_listening = [listening](std::uint16_t port) { listening->set_value(port); };
    limits_ = std::move(limits);
    // The thread captures `this`, so ports_ and limits_ are set before it starts; returned_ is
    // fulfilled only after run_FE has returned, which is what stop waits on.
    thread_ = std::thread([this] {
      run_FE(ports_, limits_);
      returned_.set_value();
    });
    // Ten seconds without a listening report end the test with an exception instead of a hang.
    if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("not listening");
    port = taken.get();
  }
  ~Running_frontend() { stop(); }

  // True when run_FE returned within the time limit.
  bool stop(std::chrono::seconds limit = std::chrono::seconds(10)) {
    // After a join or detach the thread is no longer joinable, so a second stop, such as the
    // destructor's, returns true without playing disconnect again.
    if (!thread_.joinable()) return true;
    fake_.disconnect();
    // If run_FE has not returned within the limit the thread is detached, so the destructor cannot
    // block; false tells the test it never returned.
    const bool returned = done_.wait_for(limit) == std::future_status::ready;
    if (returned) thread_.join();
    else thread_.detach();
    return returned;
  }

  // The port actually listened on, as on_listening reported it; nonzero once the constructor has
  // returned.
  std::uint16_t port = 0;

 private:
  Fake_session_port& fake_;
  Frontend_ports ports_;
  Frontend_limits limits_;
  std::promise<void> returned_;
  // Declared after returned_, so the promise is built before its future is taken here.
  std::future<void> done_ = returned_.get_future();
  std::thread thread_;
};

inline tcp::socket connect_loopback(net::io_context& io, std::uint16_t port, const char* address = "127.0.0.1") {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address(address), port));
  // Small test writes go out at once instead of being held back by Nagle's algorithm.
  socket.set_option(tcp::no_delay(true));
  return socket;
}

struct Http_exchange {
  http::verb method = http::verb::get;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set it to test the front end's Host check with a foreign name.
  std::optional<std::string> host;  // default: 127.0.0.1:<port>
};

inline http::response<http::string_body> http_request(std::uint16_t port, const Http_exchange& exchange) {
  net::io_context io;
  auto socket = connect_loopback(io, port);
  http::request<http::string_body> request{exchange.method, exchange.target, 11};
  request.set(http::field::host, exchange.host.value_or("127.0.0.1:" + std::to_string(port)));
  for (const auto& [name, value] : exchange.headers) request.set(name, value);
  // One request per connection, so a single read takes the whole response.
  request.keep_alive(false);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  // A HEAD answer carries a Content-Length but no body; without skip the parser would wait for
  // that many bytes that never come.
  parser.skip(exchange.method == http::verb::head);
  http::read(socket, buffer, parser);
  return parser.release();
}

inline http::response<http::string_body> http_get(std::uint16_t port, std::string target) {
  return http_request(port, Http_exchange{.method = http::verb::get, .target = std::move(target), .headers = {}, .host = {}});
}

struct Ws_outcome {
  unsigned handshake_status = 0;  // 101 when upgraded
  std::optional<std::string> answer;
  bool answer_binary = false;
  // websocket::error::closed after a clean closing handshake from the server, another code
  // otherwise.
  beast::error_code end;  // how the connection ended after the answer (or without one)
};

struct Ws_exchange {
  std::vector<std::string> messages;
  bool binary = false;
  std::optional<std::string> origin;
};

// Handshakes on "/ws" with an optional Origin header, writes every message in the chosen frame
// type, reads one answer, then reads again only to learn how the server ends the connection.
inline Ws_outcome ws_exchange(std::uint16_t port, const Ws_exchange& exchange) {
  Ws_outcome out;
  net::io_context io;
  websocket::stream<tcp::socket> ws(connect_loopback(io, port));
  ws.set_option(websocket::stream_base::decorator([origin = exchange.origin](websocket::request_type& request) {
    if (origin) request.set(http::field::origin, *origin);
  }));
  websocket::response_type response;
  beast::error_code ec;
  ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/ws", ec);
  // Recorded before the error check, so a refused upgrade still shows its status, such as 403.
  out.handshake_status = response.result_int();
  if (ec) {
    out.end = ec;
    return out;
  }
  ws.binary(exchange.binary);
  for (const auto& message : exchange.messages) {
    ws.write(net::buffer(message), ec);
    if (ec) break;
  }
  beast::flat_buffer buffer;
  // When this first read fails, no answer is kept and its error becomes `end`; otherwise the
  // second read returns only when the connection ends.
  ws.read(buffer, ec);
  if (!ec) {
    out.answer = beast::buffers_to_string(buffer.data());
    out.answer_binary = ws.got_binary();
    buffer.clear();
    ws.read(buffer, ec);
  }
  out.end = ec;
  return out;
}

}  // namespace trellivo::testing
