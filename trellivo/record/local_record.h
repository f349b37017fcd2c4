#pragma once
// The local record: every finished activity as the server is (or will be) sent it, whether the
// server has it yet, and the stretches nobody was tracked, kept for 30 days for the day view.
// Callers never wait for the disk: what they hand over goes through a bounded queue to a writer
// thread of its own; when the queue is full or the database fails, one line is logged and the
// record misses it. Delivery to the server never depends on it (that is the unsent store's).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/logger.h"
#include "dayview/day_record.h"
#include "trellivo/record/record_store.h"
#include "wire/QARTA/window_info.h"

namespace trellivo::record {

inline constexpr std::int64_t kept_days = 30;
// How long the stop path waits for the record to write what it was handed.
inline constexpr std::chrono::seconds stop_flush_limit{1};

struct Local_record_ports {
  Logger& log;
  std::function<std::int64_t()> now;  // whole seconds since 1970-01-01 00:00 UTC: retention
  // Opens the store; called once, on the writer thread. None: the record is off.
  std::function<std::unique_ptr<Record_store>()> open_store;
  std::size_t capacity = 1000;
};

class Local_record {
 public:
  explicit Local_record(Local_record_ports ports);
  // Writes what is queued, then stops the writer.
  ~Local_record();
  Local_record(const Local_record&) = delete;
  Local_record& operator=(const Local_record&) = delete;

  // A finished activity handed to the server's queue, as it finished (stripped or not): kept as
  // the Event the control stream makes of it, waiting.
  void keep(const QARTA::Window_info& finished);
  // Activities the unsent store loaded at start, in the order they finished: those the record
  // lacks (a stop that came before the writer) are kept, waiting.
  void keep_all(std::vector<QARTA::Window_info> loaded);
  // The server's watermark moved to `watermark`: see Record_store::confirm.
  void confirm(std::int64_t watermark);
  // The control stream wrote this activity to the server: it is waiting no more.
  void written(const QARTA::Window_info& activity);
  // A stretch with nobody tracked: away, asleep or paused.
  void note_gap(const dayview::Day_gap& gap);

  // What the record holds for [start_s, end_s); empty while it opens or when it is off.
  dayview::Day_record read_day(std::int64_t start_s, std::int64_t end_s) const;
  // The activities not yet written to the server.
  std::size_t waiting() const;

  // Waits, at most `limit`, until the record is open (or off) and everything handed over before
  // the call is written (or dropped). False when the limit passed first.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct Confirm {
    std::int64_t watermark;
  };
  struct Written {
    QARTA::Window_info activity;
  };
  using Command =
      std::variant<QARTA::Window_info, std::vector<QARTA::Window_info>, Confirm, Written, dayview::Day_gap>;

  void hand_over(Command command);
  void write_all();
  void apply(Record_store& store, const Command& command);
  void forget_old_when_due(Record_store& store);
  void turn_off();
  std::shared_ptr<Record_store> store() const;

  Local_record_ports ports_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the writer: work or stop
  std::condition_variable progress_;  // flush: something was handled
  std::deque<Command> queue_;
  std::uint64_t handed_ = 0;   // commands queued (or dropped) so far
  std::uint64_t handled_ = 0;  // of those, written, failed or dropped
  bool stopping_ = false;
  bool off_ = false;
  bool dropping_ = false;  // the queue was full at the last hand-over
  std::shared_ptr<Record_store> store_;

  // The writer thread's own.
  bool failing_ = false;
  std::int64_t next_forget_s_ = 0;

  std::thread writer_;
};

}  // namespace trellivo::record
