#pragma once
// A menu on the headless tray with every collaborator recorded: log lines, opened addresses,
// exits and notifications. The clock is set by the test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trellivo/menu/menu.h"
#include "trellivo/platform/tray_headless.h"

namespace trellivo::testing {

inline std::vector<std::string> category_names_for_tests() {
  std::vector<std::string> names;
  for (int nb = 0; nb < 26; ++nb) names.push_back("Category " + std::to_string(nb));
  return names;
}

class Menu_fixture {
 public:
  Menu_fixture() {
    for (const auto& name : names_) name_views_.push_back(name);
  }
  ~Menu_fixture() {
    // Pick tasks may still be sending: keep room in the queue until they have ended.
    std::thread drain([this] {
      while (notifs.take().Message != end_of_test) {
      }
    });
    menu.reset();
    if (loop_.joinable()) loop_.join();
    TRVX::Notification end;
    end.Message = end_of_test;
    notifs.put(end);
    drain.join();
  }

  // Builds the menu on a task of its own, as start-up does, and waits until it is built.
  void start() {
    create();
    build();
  }

  void build() {
    loop_ = std::thread([this] { menu->build_menu(); });
    m = menu->items();
  }

  void create() {
    menu = std::make_unique<Tray_menu>(Menu_parts{
        .tray = tray,
        .translations = translations,
        .log = log,
        .life = life,
        .notifs_stream_writes = notifs,
        .now_s = [this] { return now.load(); },
        .open_browser = [this](const std::string& url) { return record_open(url); },
        .target_server = [this] {
          std::lock_guard lock(mutex_);
          return target_server;
        },
        .category_names = name_views_,
        .set_paused =
            [this](bool paused) {
              std::lock_guard lock(mutex_);
              pause_requests_.push_back(paused);
              changed_.notify_all();
            },
    });
  }

  void set_target_server(std::string host) {
    std::lock_guard lock(mutex_);
    target_server = std::move(host);
  }

  void fail_next_open(std::string why) {
    std::lock_guard lock(mutex_);
    next_open_failure_ = std::move(why);
  }

  // Waits for the n-th opened address (counting from 1).
  std::string opened(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_.size() >= n; });
    return opened_.size() >= n ? opened_[n - 1] : "";
  }

  // Browser launches wait until released, as a launcher does that keeps the browser in front.
  void hold_opens() {
    std::lock_guard lock(mutex_);
    holding_opens_ = true;
  }
  void release_opens() {
    std::lock_guard lock(mutex_);
    holding_opens_ = false;
    changed_.notify_all();
  }

  // Waits until at least n lines have been logged, and returns them.
  std::vector<std::string> wait_lines(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
    return lines_;
  }

  // Waits for the n-th request of the pause item (counting from 1): true to pause.
  std::optional<bool> pause_request(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pause_requests_.size() >= n; });
    return pause_requests_.size() >= n ? std::optional<bool>(pause_requests_[n - 1]) : std::nullopt;
  }

  // Waits for the first exit request.
  int exit_status() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !exits_.empty(); });
    return exits_.empty() ? -1 : exits_.front();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  Headless_tray::Entry entry(Tray_item item) const { return tray.entry(item); }

  // Waits until the item shows the title.
  bool shows(Tray_item item, const std::string& title) {
    return tray.wait_until([&](const Headless_tray& t) { return t.entry(item).title == title; });
  }

  Headless_tray tray;
  Translations translations;
  Bounded_queue<TRVX::Notification> notifs{100};
  std::atomic<std::int64_t> now{1'700'000'000};
  std::unique_ptr<Tray_menu> menu;
  Menu_items m;

 private:
  static constexpr const char* end_of_test = "end of test";

  std::expected<void, Error> record_open(const std::string& url) {
    std::unique_lock lock(mutex_);
    opened_.push_back(url);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_opens_; });
    if (next_open_failure_.empty()) return {};
    auto why = std::exchange(next_open_failure_, "");
    return std::unexpected(Error(why));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> opened_;
  std::vector<int> exits_;
  std::vector<bool> pause_requests_;
  std::string target_server;
  std::string next_open_failure_;
  bool holding_opens_ = false;
  Line_writer writer_{[this](std::string_view line) {
                        std::lock_guard lock(mutex_);
                        lines_.emplace_back(line);
                        changed_.notify_all();
                      },
                      [] { return std::chrono::system_clock::time_point{}; }};

 public:
  Logger log{writer_};
  Lifecycle life{[this](int status) {
    std::lock_guard lock(mutex_);
    exits_.push_back(status);
    changed_.notify_all();
  }};

 private:
  std::vector<std::string> names_ = category_names_for_tests();
  std::vector<std::string_view> name_views_;
  std::thread loop_;
};

}  // namespace trellivo::testing
