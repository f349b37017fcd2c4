#include "server/work_pool.h"

#include "base/thread_guard.h"

namespace trellivo::server {

Work_pool::Work_pool(std::size_t threads, Logger& log) : log_(log) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Work_pool::~Work_pool() {
  drain();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void Work_pool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
}

void Work_pool::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void Work_pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    // A job that throws loses its own work only; the thread serves the next one.
    run_guarded(log_, "server work", job);
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

void Strand::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  pool_.submit([self = shared_from_this()] { self->run_some(); });
}

void Strand::run_some() {
  // A few jobs, then back in the pool's queue: one busy connection does not hold a thread.
  for (int i = 0; i < 16; ++i) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        scheduled_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that throws loses its own work; the strand goes on with the next.
    run_guarded(pool_.log(), "connection work", job);
  }
  pool_.submit([self = shared_from_this()] { self->run_some(); });
}

}  // namespace trellivo::server
