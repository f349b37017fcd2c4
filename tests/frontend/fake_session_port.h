#pragma once
// The session side of the front end, played by the test: a session in memory, a scripted
// `reconnect`, the listener's close hook kept so the test can play `disconnect`, and the day
// view's side: a record in memory, a set clock and a pause switch that is remembered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  // The record read_day answers from: what overlaps the asked range, with the state as it is.
  void set_day(dayview::Day_record record) {
    std::lock_guard lock(mutex_);
    day_ = std::move(record);
  }
  void add_activity(dayview::Day_activity activity) {
    std::lock_guard lock(mutex_);
    day_.activities.push_back(std::move(activity));
  }
  void set_now(std::int64_t now) { now_ = now; }
  // Every call of set_paused, in order.
  std::vector<bool> switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
  }
  void on_switch(std::function<void(bool)> observer) {
    std::lock_guard lock(mutex_);
    switch_observer_ = std::move(observer);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> day_reads() const {
    std::lock_guard lock(mutex_);
    return day_reads_;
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
        .read_day =
            [this](std::int64_t start, std::int64_t end) {
              std::lock_guard lock(mutex_);
              day_reads_.emplace_back(start, end);
              dayview::Day_record out;
              for (const auto& a : day_.activities) {
                if (a.sent.Timestamp_s < end && a.sent.Timestamp_s + a.sent.Duration_s > start) out.activities.push_back(a);
              }
              for (const auto& g : day_.gaps) {
                if (g.start_s < end && g.end_s > start) out.gaps.push_back(g);
              }
              out.state = day_.state;
              return out;
            },
        .set_paused =
            [this](bool paused) {
              std::function<void(bool)> observer;
              {
                std::lock_guard lock(mutex_);
                switches_.push_back(paused);
                if (!day_.state) day_.state.emplace();
                day_.state->paused_since = paused ? std::optional<std::int64_t>(now_.load()) : std::nullopt;
                observer = switch_observer_;
              }
              if (observer) observer(paused);
            },
        .now = [this] { return now_.load(); },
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
  dayview::Day_record day_;
  std::atomic<std::int64_t> now_{0};
  std::vector<bool> switches_;
  std::function<void(bool)> switch_observer_;
  std::vector<std::pair<std::int64_t, std::int64_t>> day_reads_;
};

}  // namespace trellivo::testing
