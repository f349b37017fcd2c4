#include "trellivo/record/local_record.h"

#include "base/thread_guard.h"
#include "trellivo/link/event_from_activity.h"

namespace trellivo::record {

namespace {

constexpr std::int64_t day_s = 24 * 60 * 60;
// The writer looks at the clock at least this often, for the daily clean-up of a quiet record.
constexpr std::chrono::hours clock_check{1};

}  // namespace

Local_record::Local_record(Local_record_ports ports) : ports_(std::move(ports)) {
  writer_ = std::thread([this] {
    run_guarded(ports_.log, "local record", [this] { write_all(); }, [this] { turn_off(); });
  });
}

Local_record::~Local_record() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void Local_record::hand_over(Command command) {
  bool first_drop = false;
  {
    std::lock_guard lock(mutex_);
    if (off_) return;
    ++handed_;
    if (queue_.size() >= ports_.capacity) {
      ++handled_;
      first_drop = !dropping_;
      dropping_ = true;
    } else {
      dropping_ = false;
      queue_.push_back(std::move(command));
    }
  }
  if (first_drop) {
    ports_.log.Error("Local record: its queue is full, what comes until it has room is not kept");
    return;
  }
  wake_.notify_one();
}

void Local_record::keep(const QARTA::Window_info& finished) { hand_over(finished); }

void Local_record::keep_all(std::vector<QARTA::Window_info> loaded) {
  if (!loaded.empty()) hand_over(std::move(loaded));
}

void Local_record::confirm(std::int64_t watermark) { hand_over(Confirm{watermark}); }

void Local_record::written(const QARTA::Window_info& activity) { hand_over(Written{activity}); }

void Local_record::note_gap(const dayview::Day_gap& gap) { hand_over(gap); }

std::shared_ptr<Record_store> Local_record::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

dayview::Day_record Local_record::read_day(std::int64_t start_s, std::int64_t end_s) const {
  const auto kept = store();
  if (!kept) return {};
  auto day = kept->read_day(start_s, end_s);
  if (!day) {
    ports_.log.Error("Local record: cannot read the day: ", day.error());
    return {};
  }
  return std::move(*day);
}

std::size_t Local_record::waiting() const {
  const auto kept = store();
  if (!kept) return 0;
  auto count = kept->waiting();
  if (!count) {
    ports_.log.Error("Local record: cannot count the waiting activities: ", count.error());
    return 0;
  }
  return *count;
}

bool Local_record::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_;
  return progress_.wait_for(lock, limit, [&] { return off_ || (store_ && handled_ >= target); });
}

// Everything queued is dropped and nothing more is taken: the record is off for this process.
void Local_record::turn_off() {
  {
    std::lock_guard lock(mutex_);
    off_ = true;
    handled_ += queue_.size();
    queue_.clear();
  }
  progress_.notify_all();
}

void Local_record::write_all() {
  std::shared_ptr<Record_store> opened = ports_.open_store();
  if (!opened) {
    turn_off();
    return;
  }
  forget_old_when_due(*opened);
  {
    std::lock_guard lock(mutex_);
    store_ = opened;
  }
  progress_.notify_all();
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, clock_check, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      lock.unlock();
      forget_old_when_due(*opened);
      continue;
    }
    Command command = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    forget_old_when_due(*opened);
    apply(*opened, command);
    {
      std::lock_guard handled(mutex_);
      ++handled_;
    }
    progress_.notify_all();
  }
}

void Local_record::apply(Record_store& store, const Command& command) {
  std::expected<void, Error> done;
  std::string_view what;
  if (const auto* activity = std::get_if<QARTA::Window_info>(&command)) {
    what = "keep an activity";
    done = store.keep(dayview::Day_activity{.sent = link::event_to_send(*activity), .waiting = true});
  } else if (const auto* loaded = std::get_if<std::vector<QARTA::Window_info>>(&command)) {
    what = "keep the activities loaded at start";
    for (const auto& activity : *loaded) {
      done = store.keep(dayview::Day_activity{.sent = link::event_to_send(activity), .waiting = true});
      if (!done) break;
    }
  } else if (const auto* confirmed = std::get_if<Confirm>(&command)) {
    what = "mark activities as accepted by the server";
    done = store.confirm(confirmed->watermark);
  } else if (const auto* written = std::get_if<Written>(&command)) {
    what = "mark an activity as written to the server";
    done = store.mark_written(link::event_to_send(written->activity));
  } else {
    what = "keep a stretch without tracking";
    done = store.note_gap(std::get<dayview::Day_gap>(command));
  }
  // One line when writing starts to fail and one when it works again, not one per activity.
  if (!done) {
    if (!failing_) ports_.log.Error("Local record: cannot ", what, ": ", done.error());
    failing_ = true;
  } else if (failing_) {
    ports_.log.Info("Local record: writing works again");
    failing_ = false;
  }
}

// At start and then once a day by the given clock. A clock set back only makes the next
// clean-up later, and it deletes less.
void Local_record::forget_old_when_due(Record_store& store) {
  const std::int64_t now = ports_.now();
  if (next_forget_s_ != 0 && now < next_forget_s_) return;
  next_forget_s_ = now + day_s;
  if (auto forgot = store.forget_before(now - kept_days * day_s); !forgot) {
    ports_.log.Error("Local record: cannot delete what is older than ", kept_days, " days: ", forgot.error());
  }
}

}  // namespace trellivo::record
