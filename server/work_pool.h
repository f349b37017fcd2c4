#pragma once
// A fixed number of threads that run the server's slow work (store reads and writes) for every
// connection, and strands that keep one connection's work in order on them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/logger.h"

namespace trellivo::server {

class Work_pool {
 public:
  Work_pool(std::size_t threads, Logger& log);
  ~Work_pool();  // drains
  Work_pool(const Work_pool&) = delete;
  Work_pool& operator=(const Work_pool&) = delete;

  void submit(std::function<void()> job);
  // Returns once every job submitted so far, and every job those submitted, has run.
  void drain();
  std::size_t thread_count() const { return threads_.size(); }
  Logger& log() { return log_; }

 private:
  void run();
  Logger& log_;
  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Jobs posted to one strand run one at a time, in the order posted, on the pool's threads.
class Strand : public std::enable_shared_from_this<Strand> {
 public:
  explicit Strand(Work_pool& pool) : pool_(pool) {}
  void post(std::function<void()> job);

 private:
  void run_some();
  Work_pool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace trellivo::server
