#pragma once
// The local web front end: the web application's files, the one-message session exchange on
// "/ws" and the day view ("/", "/day/YYYY-MM-DD"), served on the loopback interface.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/logger.h"
#include "dayview/day_record.h"

namespace trellivo {

// The program's session as the front end sees it.
struct Session_view {
  std::string Server;
  std::uint64_t Id = 0;
};

// What the front end needs from the rest of the program.
struct Frontend_ports {
  std::function<Session_view()> read_session;
  std::function<void(const std::string& server, std::uint64_t id)> set_session;
  // Connects with the session just set; true once the server has accepted it.
  std::function<bool()> reconnect;
  // Hands over the call that closes the listener; the link's `disconnect` makes it.
  std::function<void(std::function<void()> close_listener)> register_listener_close;
  // The web-app address the tray menu opens now; its origin may open "/ws".
  std::function<std::string()> web_app_address;
  std::string www_path;
  Logger& log;
  // The record of [start_s, end_s) (seconds since 1970 UTC), its `state` filled. It may block
  // (a store); the front end calls it off its I/O thread.
  std::function<dayview::Day_record(std::int64_t start_s, std::int64_t end_s)> read_day = {};
  // The day view's switch: pauses or resumes tracking.
  std::function<void(bool paused)> set_paused = {};
  // Seconds since 1970 UTC: which day is today.
  std::function<std::int64_t()> now = {};
};

inline constexpr std::uint16_t frontend_port = 18357;

// Limits of ours, chosen so a stalled client cannot hold a connection forever.
struct Frontend_limits {
  std::uint16_t port = frontend_port;  // 0 takes a free port (tests only)
  std::chrono::milliseconds idle = std::chrono::seconds(30);
  std::size_t max_connections = 64;
  std::chrono::milliseconds listen_retry = std::chrono::seconds(5);
  // Called once listening, with the port taken.
  std::function<void(std::uint16_t port)> on_listening;
};

// Serves until the listener is closed, then logs "http server error: " and returns.
void run_FE(const Frontend_ports& ports, const Frontend_limits& limits = {});

}  // namespace trellivo
