#pragma once
// Doubles for the link's collaborators: a server's side of the streams, a dialer, the menu, the
// store, the notifier and the process, each recording what the link did with it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framing/framing.h"
#include "trellivo/link/dialer.h"
#include "trellivo/notify/notifier.h"
#include "trellivo/platform/process.h"
#include "wire/QARTA/window_info.h"

namespace trellivo::link::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline Bytes framed(const Bytes& body) {
  const auto prefix = framing::frame_prefix(body.size());
  Bytes out(prefix.size() + body.size());
  std::copy(prefix.begin(), prefix.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return out;
}

template <class Record>
Bytes framed_record(const Record& record) {
  auto body = record.MarshalBinary();
  return framed(*body);
}

// The server's end of one stream: what the server sends is read by the link, blocking until it
// arrives; what the link writes is kept. Closing ends blocked reads with an error.
class Server_stream : public framing::Byte_stream {
 public:
  void send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    pending_.push_back(bytes);
    changed_.notify_all();
  }
  void end(std::string error = "EOF") {
    std::lock_guard lock(mutex_);
    end_error_ = std::move(error);
    changed_.notify_all();
  }
  // The write with this index (0 = the first call) fails.
  void fail_write(int index) {
    std::lock_guard lock(mutex_);
    failing_write_ = index;
  }

  framing::Stream_result<std::size_t> read(std::span<std::uint8_t> into) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_.empty() || end_error_ || closed_; });
    if (pending_.empty()) return std::unexpected(framing::Stream_error{closed_ ? "stream closed" : *end_error_});
    Bytes& next = pending_.front();
    const std::size_t n = std::min(into.size(), next.size());
    std::copy_n(next.begin(), n, into.begin());
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    if (next.empty()) pending_.pop_front();
    return n;
  }

  framing::Stream_result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    const int index = write_calls_++;
    if (index == failing_write_ || closed_) return std::unexpected(framing::Stream_error{"write failed"});
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
    return bytes.size();
  }

  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The bodies of the frames the link wrote, in order.
  std::vector<Bytes> frames() const {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (written_.size() - at >= 4) {
      const std::size_t n = std::size_t{written_[at]} << 24 | std::size_t{written_[at + 1]} << 16 |
                            std::size_t{written_[at + 2]} << 8 | written_[at + 3];
      if (written_.size() - at - 4 < n) break;
      out.emplace_back(written_.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       written_.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
      at += 4 + n;
    }
    return out;
  }
  template <class Record>
  std::vector<Record> records() const {
    std::vector<Record> out;
    for (const auto& body : frames()) {
      Record r;
      (void)r.Unmarshal(body);
      out.push_back(r);
    }
    return out;
  }
  std::size_t frame_count() const { return frames().size(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> pending_;
  std::optional<std::string> end_error_;
  bool closed_ = false;
  int write_calls_ = 0;
  int failing_write_ = -1;
  Bytes written_;
};

// One connection's six streams, opened in order; opening the one at `failing_open` fails.
class Server_side : public Server_connection {
 public:
  Server_side() {
    for (auto& s : streams) s = std::make_shared<Server_stream>();
  }
  framing::Stream_result<std::shared_ptr<framing::Byte_stream>> open_stream(Deadline) override {
    std::lock_guard lock(mutex_);
    const int index = opened_++;
    if (index == failing_open || index >= 6) return std::unexpected(framing::Stream_error{"stream limit reached"});
    return std::shared_ptr<framing::Byte_stream>(streams[static_cast<std::size_t>(index)]);
  }
  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    for (auto& s : streams) s->close();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  int opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  Server_stream& stream(int index) { return *streams[static_cast<std::size_t>(index)]; }

  std::array<std::shared_ptr<Server_stream>, 6> streams;
  int failing_open = -1;

 private:
  mutable std::mutex mutex_;
  int opened_ = 0;
  bool closed_ = false;
};

// Hands out prepared connections in order; a dial with none prepared fails.
class Scripted_dialer : public Dialer {
 public:
  // The connection is shared with the test, which plays the server on it.
  std::shared_ptr<Server_side> prepare() {
    std::lock_guard lock(mutex_);
    auto side = std::make_shared<Server_side>();
    script_.push_back(side);
    return side;
  }
  void prepare_failure() {
    std::lock_guard lock(mutex_);
    script_.push_back(nullptr);
  }
  framing::Stream_result<std::unique_ptr<Server_connection>> dial(std::string_view address, Deadline) override {
    std::lock_guard lock(mutex_);
    addresses.emplace_back(address);
    if (script_.empty() || !script_.front()) {
      if (!script_.empty()) script_.pop_front();
      return std::unexpected(framing::Stream_error{"no route to host"});
    }
    auto side = script_.front();
    script_.pop_front();
    return std::unique_ptr<Server_connection>(new Shared_connection(side));
  }
  void reset() {
    std::lock_guard lock(mutex_);
    script_.clear();
    addresses.clear();
  }
  std::vector<std::string> dialed() const {
    std::lock_guard lock(mutex_);
    return addresses;
  }

 private:
  class Shared_connection : public Server_connection {
   public:
    explicit Shared_connection(std::shared_ptr<Server_side> side) : side_(std::move(side)) {}
    framing::Stream_result<std::shared_ptr<framing::Byte_stream>> open_stream(Deadline d) override { return side_->open_stream(d); }
    void close() override { side_->close(); }

   private:
    std::shared_ptr<Server_side> side_;
  };
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Server_side>> script_;
  std::vector<std::string> addresses;
};

struct Shown_notification {
  std::string title, message, icon;
  std::vector<Toast_action> actions;
};

class Recording_notifier : public Notifier {
 public:
  std::expected<void, Error> Notify(const std::string& title, const std::string& message, const std::string& icon,
                                    const std::vector<Toast_action>& actions) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, message, icon, actions});
    return std::unexpected(Error("no notification service"));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
  }
  std::vector<Shown_notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Shown_notification> shown_;
};

// Tasks the link starts, joined before the link goes.
class Task_group {
 public:
  ~Task_group() { join_all(); }
  void start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }
  void join_all() {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& t : batch) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The unsent-activity store as the link sees it.
// The store's rules in memory: numbered in the order added, confirmed up to the first activity that
// started at the server's watermark.
class Kept_activities {
 public:
  void add(QARTA::Window_info a) {
    std::lock_guard lock(mutex_);
    a.Id = ++last_;
    list_.push_back(std::move(a));
  }
  std::vector<QARTA::Window_info> unsent_after(std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    std::vector<QARTA::Window_info> out;
    for (const auto& a : list_) {
      if (a.Id > after) out.push_back(a);
    }
    return out;
  }
  void confirm(std::int64_t watermark, bool durable) {
    std::lock_guard lock(mutex_);
    confirmations_.push_back({watermark, durable});
    const auto match = std::find_if(list_.begin(), list_.end(), [&](const auto& a) { return a.Timestamp == watermark; });
    if (match != list_.end()) list_.erase(list_.begin(), match + 1);
  }
  std::vector<QARTA::Window_info> kept() const {
    std::lock_guard lock(mutex_);
    return list_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    list_.clear();
    confirmations_.clear();
  }
  std::vector<std::pair<std::int64_t, bool>> confirmations() const {
    std::lock_guard lock(mutex_);
    return confirmations_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::vector<QARTA::Window_info> list_;
  std::vector<std::pair<std::int64_t, bool>> confirmations_;
};

}  // namespace trellivo::link::testing
