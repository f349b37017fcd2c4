#pragma once
// A byte stream that replays scripted reads and records writes; a write can be made to fail.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "framing/byte_stream.h"

namespace trellivo::framing::testing {

class Scripted_stream : public Byte_stream {
 public:
  using Bytes = std::vector<std::uint8_t>;

  void add_read(Bytes bytes) { reads_.push_back(Step{std::move(bytes), std::nullopt}); }
  void add_read_error(std::string text) { reads_.push_back(Step{{}, Stream_error{std::move(text)}}); }
  void fail_write(int call_index, std::string text) {
    failing_write_ = call_index;
    write_error_ = std::move(text);
  }

  Stream_result<std::size_t> read(std::span<std::uint8_t> into) override {
    ++read_calls;
    read_room.push_back(into.size());
    if (reads_.empty()) return std::unexpected(Stream_error{"EOF"});
    Step& step = reads_.front();
    if (step.error) {
      auto e = *step.error;
      reads_.pop_front();
      return std::unexpected(e);
    }
    const std::size_t n = std::min(into.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), n, into.begin());
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.bytes.empty()) reads_.pop_front();
    return n;
  }

  Stream_result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    const int index = static_cast<int>(writes.size());
    writes.emplace_back(bytes.begin(), bytes.end());
    if (index == failing_write_) return std::unexpected(Stream_error{write_error_});
    return bytes.size();
  }

  void close() override { closed = true; }

  int read_calls = 0;
  std::vector<std::size_t> read_room;
  std::vector<Bytes> writes;
  bool closed = false;

 private:
  struct Step {
    Bytes bytes;
    std::optional<Stream_error> error;
  };
  std::deque<Step> reads_;
  int failing_write_ = -1;
  std::string write_error_;
};

}  // namespace trellivo::framing::testing
