#include "server/event_writer.h"

#include "base/thread_guard.h"

namespace trellivo::server {

namespace {
// Enough for a burst of reconnecting clients; a larger backlog goes in several transactions.
constexpr std::size_t batch_limit = 2000;
}  // namespace

Event_writer::Event_writer(Store& store, Logger& log) : store_(store), log_(log) {
  thread_ = std::thread([this] { run_guarded(log_, "event writer", [this] { run(); }); });
}

Event_writer::~Event_writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

void Event_writer::add(Received_event event, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(event), std::move(failed)});
    ++added_;
  }
  queued_.notify_one();
}

void Event_writer::sync() {
  std::unique_lock lock(mutex_);
  const auto wanted = added_;
  written_.wait(lock, [&] { return done_ >= wanted || (stopping_ && queue_.empty()); });
}

void Event_writer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::vector<Queued> batch;
    if (queue_.size() <= batch_limit) {
      batch.swap(queue_);
    } else {
      batch.assign(std::make_move_iterator(queue_.begin()),
                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(batch_limit)));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(batch_limit));
    }
    lock.unlock();
    std::vector<Received_event> events;
    events.reserve(batch.size());
    for (const auto& q : batch) events.push_back(q.event);
    if (auto r = store_.add_events(events); !r) {
      log_.Error("Cannot store ", events.size(), " events: ", r.error());
      for (const auto& q : batch) {
        if (q.failed) q.failed(r.error());
      }
    }
    lock.lock();
    done_ += batch.size();
    written_.notify_all();
  }
}

}  // namespace trellivo::server
