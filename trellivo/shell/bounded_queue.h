#pragma once
// A bounded FIFO handing records from producers to one consumer: put waits for room,
// try_put fails at once when full, take waits for a record.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace trellivo {

template <class T>
class Bounded_queue {
 public:
  explicit Bounded_queue(std::size_t capacity) : capacity_(capacity) {}
  Bounded_queue(const Bounded_queue&) = delete;
  Bounded_queue& operator=(const Bounded_queue&) = delete;

  void put(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(item));
    not_empty_.notify_one();
  }

  // Hands the item over only when there is room; on failure the item stays with the caller.
  bool try_put(T& item) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  T take() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
};

}  // namespace trellivo
