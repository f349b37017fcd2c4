#pragma once
// The one writer of received events: what every connection receives is queued here and written
// in batches, each batch with the watermarks it moves in one transaction, so a busy server
// commits once for many events.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "server/store.h"

namespace trellivo::server {

class Event_writer {
 public:
  // `failed` is called (on the writer's thread) with each event of a batch the store refused.
  using Failed = std::function<void(const quic::Error& why)>;
  Event_writer(Store& store, Logger& log);
  ~Event_writer();  // writes what is queued, then stops
  Event_writer(const Event_writer&) = delete;
  Event_writer& operator=(const Event_writer&) = delete;

  void add(Received_event event, Failed failed);
  // Returns once everything added before the call has been written (or refused).
  void sync();

 private:
  struct Queued {
    Received_event event;
    Failed failed;
  };
  void run();
  Store& store_;
  Logger& log_;
  std::mutex mutex_;
  std::condition_variable queued_, written_;
  std::vector<Queued> queue_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace trellivo::server
