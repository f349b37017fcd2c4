// The front end's HTTP server: listener, one session object per connection, the router and the
// WebSocket exchange. All sockets live on one I/O thread; port calls that may block (the session
// and `reconnect`) run on a small pool so a login never stalls other connections.
#include <atomic>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "trellivo/frontend/day_view.h"
#include "trellivo/frontend/frontend.h"
#include "trellivo/frontend/listen_socket.h"
#include "trellivo/frontend/origin.h"
#include "trellivo/frontend/session_exchange.h"
#include "trellivo/frontend/static_files.h"

namespace trellivo {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::uint32_t max_header_bytes = 8192;
constexpr std::uint64_t max_body_bytes = 8192;
// A message is a server name, "/" and a number; anything longer is not ours.
constexpr std::size_t max_message_bytes = 4096;
constexpr std::size_t upgrader_write_buffer_bytes = 1024;
constexpr auto accept_retry_delay = std::chrono::milliseconds(100);
constexpr auto close_wait_limit = std::chrono::seconds(2);

// One of the bounded number of connections; given back when the last owner goes.
class Connection_slot {
 public:
  explicit Connection_slot(std::atomic<std::size_t>& count) : count_(&count) { ++*count_; }
  Connection_slot(Connection_slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Connection_slot& operator=(Connection_slot&&) = delete;
  ~Connection_slot() {
    if (count_) --*count_;
  }

 private:
  std::atomic<std::size_t>* count_;
};

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

class Server {
 public:
  Server(const Frontend_ports& ports, const Frontend_limits& limits)
      : ports(ports), limits(limits), root(utf8_path(ports.www_path)), retry_(ioc) {}

  // A handler that throws is logged and the loop goes on: the other connections and the
  // listener live on this thread too.
  void run() {
    start_listening();
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& e) {
        ports.log.Error("web front end: ", e.what());
      } catch (...) {
        ports.log.Error("web front end: ", "unknown exception");
      }
    }
    exchanges.join();
  }

  // Safe from any thread. Returns once the port is free (or after a short wait), so that the
  // program `disconnect` starts next can take it.
  void close_listener() {
    if (ioc.get_executor().running_in_this_thread()) {
      close_now();
      return;
    }
    auto closed = std::shared_ptr<std::promise<void>>(new std::promise<void>);
    auto done = closed->get_future();
    net::post(ioc, [this, closed] {
      close_now();
      closed->set_value();
    });
    done.wait_for(close_wait_limit);
  }

  const Frontend_ports& ports;
  const Frontend_limits& limits;
  const std::filesystem::path root;
  std::uint16_t port = 0;
  std::atomic<std::size_t> active{0};
  net::io_context ioc{1};
  net::thread_pool exchanges{2};

 private:
  // Listens on each loopback address not yet taken. Either may fail on its own (a machine without
  // IPv6, the port held on one address); what failed is logged once and tried again on the same
  // schedule until both listen.
  void start_listening() {
    if (closed_) return;
    std::string failure;
    const bool had_any = !acceptors_.empty();
    for (auto address = missing_.begin(); address != missing_.end();) {
      if (auto acceptor = try_listen(*address, failure)) {
        acceptors_.push_back(std::move(*acceptor));
        accept_next(acceptors_.back());
        address = missing_.erase(address);
      } else {
        ++address;
      }
    }
    if (!had_any && !acceptors_.empty() && limits.on_listening) limits.on_listening(port);
    if (missing_.empty()) {
      if (listen_failed_) ports.log.Info("web front end listening on port ", port);
      return;
    }
    if (!listen_failed_) ports.log.Error("cannot listen for the web front end: ", failure);
    listen_failed_ = true;
    retry_.expires_after(limits.listen_retry);
    retry_.async_wait([this](beast::error_code ec) {
      if (!ec) start_listening();
    });
  }

  std::optional<tcp::acceptor> try_listen(const char* address, std::string& failure) {
    const tcp::endpoint endpoint(net::ip::make_address(address), port != 0 ? port : limits.port);
    tcp::acceptor acceptor(ioc);
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
    if (!ec) set_listen_options(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      if (!failure.empty()) failure += "; ";
      failure += "listen tcp " + endpoint_text(endpoint) + ": " + ec.message();
      return std::nullopt;
    }
    if (port == 0) port = acceptor.local_endpoint().port();
    return acceptor;
  }

  void accept_next(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](beast::error_code ec, tcp::socket socket) {
      if (closed_) return;
      if (ec) {
        // Out of descriptors or a connection reset before it was taken: try again shortly.
        auto pause = std::shared_ptr<net::steady_timer>(new net::steady_timer(ioc, accept_retry_delay));
        pause->async_wait([this, &acceptor, pause](beast::error_code) {
          if (!closed_) accept_next(acceptor);
        });
        return;
      }
      if (active.load() >= limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        // Answers are small single writes; waiting to coalesce them only adds delay.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        start_session(std::move(socket));
      }
      accept_next(acceptor);
    });
  }

  void start_session(tcp::socket socket);

  void close_now() {
    closed_ = true;
    retry_.cancel();
    for (auto& acceptor : acceptors_) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
    finish("listener closed");
  }

  void finish(std::string_view reason) {
    if (finished_) return;
    finished_ = true;
    ports.log.Error("http server error: ", reason);
    ioc.stop();
  }

  // A list: accept handlers hold references to its elements.
  std::list<tcp::acceptor> acceptors_;
  std::vector<const char*> missing_{"127.0.0.1", "::1"};
  net::steady_timer retry_;
  bool closed_ = false;
  bool finished_ = false;
  bool listen_failed_ = false;
};

class Websocket_session : public std::enable_shared_from_this<Websocket_session> {
 public:
  Websocket_session(Server& server, beast::tcp_stream&& stream, Http_request request, Connection_slot slot)
      : server_(server), ws_(std::move(stream)), request_(std::move(request)), slot_(std::move(slot)) {}

  void run() {
    Logger& log = server_.ports.log;
    std::optional<std::string_view> origin;
    if (const auto field = request_.find(http::field::origin); field != request_.end()) origin = field->value();
    if (websocket::is_upgrade(request_) && !CheckOrigin(origin, server_.ports.web_app_address(), server_.port)) {
      log.Alert("Error upgrading connection: ", "websocket: request origin not allowed: " + printable_bytes(*origin));
      refuse(http::status::forbidden, "403 origin not allowed");
      return;
    }
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = server_.limits.idle;
    timeout.idle_timeout = server_.limits.idle;
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.read_message_max(max_message_bytes);
    ws_.write_buffer_bytes(upgrader_write_buffer_bytes);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void refuse(http::status status, std::string_view text) {
    request_.keep_alive(false);
    auto answer = plain_answer(request_, status, text);
    beast::get_lowest_layer(ws_).expires_after(server_.limits.idle);
    beast::async_write(ws_.next_layer(), std::move(answer), [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) {
      server_.ports.log.Alert("Error upgrading connection: ", ec);
      return;
    }
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      server_.ports.log.Error("read: ", ec);
      return;
    }
    const bool text = ws_.got_text();
    net::post(server_.exchanges, [self = shared_from_this(), text, message = beast::buffers_to_string(buffer_.data())] {
      // The session ports run the link's code; whatever it throws stays on this connection.
      std::optional<std::string> answer;
      try {
        answer = answer_session_message(message, self->server_.ports);
      } catch (const std::exception& e) {
        self->server_.ports.log.Error("web front end: session exchange: ", e.what());
      } catch (...) {
        self->server_.ports.log.Error("web front end: session exchange: ", "unknown exception");
      }
      net::post(self->ws_.get_executor(), [self, text, answer = std::move(answer)]() mutable {
        self->send_answer(text, std::move(answer));
      });
    });
  }

  void send_answer(bool text, std::optional<std::string> answer) {
    if (!answer) {
      close();
      return;
    }
    answer_ = std::move(*answer);
    ws_.text(text);
    ws_.async_write(net::buffer(answer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) self->server_.ports.log.Error("write:", ec);
      self->close();
    });
  }

  // One message per connection: whatever else the page sends is discarded by the closing handshake.
  void close() {
    if (!ws_.is_open()) return;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  Http_request request_;
  Connection_slot slot_;
  beast::flat_buffer buffer_;
  std::string answer_;
};

class Http_session : public std::enable_shared_from_this<Http_session> {
 public:
  Http_session(Server& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), slot_(server.active) {}

  void read_request() {
    parser_.emplace();
    parser_->header_limit(max_header_bytes);
    parser_->body_limit(max_body_bytes);
    // Covers both an idle keep-alive connection and a header that never ends.
    stream_.expires_after(server_.limits.idle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted) {
      close();
      return;
    }
    if (ec) {
      Http_request bad{http::verb::get, "/", 11};
      bad.keep_alive(false);
      const auto status =
          ec == http::error::header_limit ? http::status::request_header_fields_too_large : http::status::bad_request;
      send(plain_answer(bad, status, ec == http::error::header_limit ? "431 header too large" : "400 bad request"));
      return;
    }
    Http_request request = parser_->release();
    const auto path = decode_target_path(request.target());
    const bool is_websocket = path && *path == "/ws";
    if (!is_loopback_host(request[http::field::host], server_.port)) {
      if (is_websocket) {
        server_.ports.log.Alert("Error upgrading connection: ",
                                "websocket: host not allowed: " + printable_bytes(request[http::field::host]));
      }
      request.keep_alive(false);
      send(plain_answer(request, http::status::forbidden, "403 host not allowed"));
      return;
    }
    if (is_websocket) {
      auto session = std::shared_ptr<Websocket_session>(
          new Websocket_session(server_, std::move(stream_), std::move(request), std::move(slot_)));
      session->run();
      return;
    }
    if (!path) {
      send(plain_answer(request, http::status::bad_request, "400 invalid URL path"));
      return;
    }
    if (is_day_route(*path)) {
      answer_day(std::move(request), *path);
      return;
    }
    send(answer_static(request, *path));
  }

  // The record may take a while to read (a store): it is read on the pool, and the answer is sent
  // from the I/O thread. Whatever the ports throw becomes a 500 on this connection only.
  void answer_day(Http_request request, std::string path) {
    auto shared = std::make_shared<Http_request>(std::move(request));
    net::post(server_.exchanges, [self = shared_from_this(), shared, path = std::move(path)] {
      Day_answer answer;
      try {
        answer = answer_day_request(*shared, path, self->server_.ports, self->server_.port);
      } catch (const std::exception& e) {
        self->server_.ports.log.Error("web front end: day view: ", e.what());
        answer = Day_answer{.status = http::status::internal_server_error, .content_type = "text/plain; charset=utf-8",
                            .body = "500 internal error\n", .headers = {}};
      } catch (...) {
        self->server_.ports.log.Error("web front end: day view: ", "unknown exception");
        answer = Day_answer{.status = http::status::internal_server_error, .content_type = "text/plain; charset=utf-8",
                            .body = "500 internal error\n", .headers = {}};
      }
      net::post(self->stream_.get_executor(), [self, shared, answer = std::move(answer)]() mutable {
        self->send(day_response(*shared, std::move(answer)));
      });
    });
  }

  // The file system can throw (a name the platform cannot convert, a folder gone); the page gets a
  // 500 and the connection goes on.
  http::message_generator answer_static(const Http_request& request, std::string_view path) {
    try {
      return serve_static(server_.root, request, path);
    } catch (const std::exception& e) {
      server_.ports.log.Error("web front end: static file: ", e.what());
    }
    return plain_answer(request, http::status::internal_server_error, "500 internal error");
  }

  void send(http::message_generator answer) {
    const bool keep_alive = answer.keep_alive();
    stream_.expires_after(server_.limits.idle);
    beast::async_write(stream_, std::move(answer),
                       [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                         if (ec || !keep_alive) {
                           self->close();
                         } else {
                           self->read_request();
                         }
                       });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  Server& server_;
  beast::tcp_stream stream_;
  Connection_slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::start_session(tcp::socket socket) {
  std::shared_ptr<Http_session>(new Http_session(*this, std::move(socket)))->read_request();
}

// What `disconnect` holds: it may run on any thread, before, during or after serving.
struct Close_hook {
  std::mutex mutex;
  Server* server = nullptr;
};

}  // namespace

void run_FE(const Frontend_ports& ports, const Frontend_limits& limits) {
  auto hook = std::shared_ptr<Close_hook>(new Close_hook);
  Server server(ports, limits);
  {
    std::lock_guard lock(hook->mutex);
    hook->server = &server;
  }
  ports.register_listener_close([hook] {
    std::lock_guard lock(hook->mutex);
    if (hook->server) hook->server->close_listener();
  });
  server.run();
  std::lock_guard lock(hook->mutex);
  hook->server = nullptr;
}

}  // namespace trellivo
