#pragma once
// Frames out of the bytes a stream delivers in pieces, without waiting for them: the server's
// side of the framing (framing/framing.h) for the callback form of streams.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framing/framing.h"

namespace trellivo::server {

class Frame_assembler {
 public:
  std::vector<std::uint8_t>& input() { return bytes_; }

  // The next whole frame's body, if one has arrived. A frame announced longer than a receive
  // buffer sets `refused` (its text for the log) and stops the assembler for good.
  std::optional<std::vector<std::uint8_t>> next() {
    if (refused || bytes_.size() - pos_ < framing::frame_prefix_size) return std::nullopt;
    // Byte 0 is not part of the length, as for every reader of these streams.
    const std::size_t body = std::size_t{bytes_[pos_ + 1]} << 16 | std::size_t{bytes_[pos_ + 2]} << 8 |
                             std::size_t{bytes_[pos_ + 3]};
    if (body > framing::max_frame_body) {
      refused = "Frame too large for the receive buffer. Body size: " + std::to_string(body) +
                ". Limit: " + std::to_string(framing::max_frame_body);
      return std::nullopt;
    }
    if (bytes_.size() - pos_ < framing::frame_prefix_size + body) return std::nullopt;
    const auto start = bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + framing::frame_prefix_size);
    std::vector<std::uint8_t> out(start, start + static_cast<std::ptrdiff_t>(body));
    pos_ += framing::frame_prefix_size + body;
    if (pos_ == bytes_.size()) {
      bytes_.clear();
      pos_ = 0;
    }
    return out;
  }

  // What is left after the last whole frame, compacted.
  void compact() {
    if (pos_ == 0) return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }

  std::optional<std::string> refused;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace trellivo::server
