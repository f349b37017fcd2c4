#pragma once
// The session side of the front end, played by the test: a session in memory, a scripted
// `reconnect`, and the listener's close hook kept so the test can play `disconnect`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "trellivo/frontend/frontend.h"

namespace trellivo::testing {

class Fake_session_port {
 public:
  explicit Fake_session_port(Logger& log, std::string www_path = {}) : log_(log), www_path_(std::move(www_path)) {}

  void set(Session_view session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }
  Session_view get() const {
    std::lock_guard lock(mutex_);
    return session_;
  }
  // What `reconnect` answers; it sees the session the front end has just set.
  void on_reconnect(std::function<bool(const Session_view&)> answer) {
    std::lock_guard lock(mutex_);
    reconnect_ = std::move(answer);
  }
  int reconnects() const { return reconnects_.load(); }
  void set_web_app_address(std::string address) {
    std::lock_guard lock(mutex_);
    web_app_address_ = std::move(address);
  }
  // Plays `disconnect`: closes the listener through the hook the front end registered.
  void disconnect() {
    std::function<void()> close;
    {
      std::lock_guard lock(mutex_);
      close = close_listener_;
    }
    if (close) close();
  }

  Frontend_ports ports() {
    return Frontend_ports{
        .read_session = [this] { return get(); },
        .set_session =
            [this](const std::string& server, std::uint64_t id) {
              std::lock_guard lock(mutex_);
              session_ = Session_view{server, id};
            },
        .reconnect =
            [this] {
              ++reconnects_;
              std::function<bool(const Session_view&)> answer;
              {
                std::lock_guard lock(mutex_);
                answer = reconnect_;
              }
              return answer ? answer(get()) : false;
            },
        .register_listener_close =
            [this](std::function<void()> close) {
              std::lock_guard lock(mutex_);
              close_listener_ = std::move(close);
            },
        .web_app_address =
            [this] {
              std::lock_guard lock(mutex_);
              return web_app_address_;
            },
        .www_path = www_path_,
        .log = log_,
    };
  }

 private:
  Logger& log_;
  std::string www_path_;
  mutable std::mutex mutex_;
  Session_view session_;
  std::function<bool(const Session_view&)> reconnect_;
  std::function<void()> close_listener_;
  std::string web_app_address_ = "https://app.trellivo.com/app.html";
  std::atomic<int> reconnects_{0};
};

}  // namespace trellivo::testing
