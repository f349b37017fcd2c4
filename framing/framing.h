#pragma once
// Frames on a server stream: a four-byte big-endian length prefix, then one encoded record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "base/logger.h"
#include "framing/byte_stream.h"

namespace trellivo::framing {

inline constexpr std::size_t receive_buffer_size = 20000;
inline constexpr std::size_t frame_prefix_size = 4;
inline constexpr std::size_t max_frame_body = receive_buffer_size - frame_prefix_size;

using Receive_buffer = std::array<std::uint8_t, receive_buffer_size>;

// `end` is the length of the first frame in the buffer, prefix included; `count` the fill count.
// Both 0: nothing can be delivered and the caller stops reading this stream.
struct Frame_position {
  std::size_t end = 0;
  std::size_t count = 0;
  bool operator==(const Frame_position&) const = default;
};

// Completes the first frame in `buffer`. `disconnect` is called when the prefix read fails or the
// frame can never fit the buffer; it must not block (it starts the procedure on a task of its own).
Frame_position read_next_object_from_stream(Byte_stream* stream, Receive_buffer& buffer,
                                            std::size_t count, Logger& log,
                                            const std::function<void()>& disconnect);

// The caller's step after decoding buffer[4, end): moves the bytes behind the frame to the front
// and returns the new fill count.
std::size_t consume_frame(Receive_buffer& buffer, std::size_t end, std::size_t count);

std::array<std::uint8_t, frame_prefix_size> frame_prefix(std::size_t body_size);

enum class Frame_step { prefix, body };
struct Frame_write_error {
  Frame_step step;
  Stream_error error;
  const std::string& message() const { return error.message(); }
};

// Writes one frame with two calls, the prefix and then the body, without a lock between them:
// each stream has exactly one sender.
std::expected<void, Frame_write_error> write_frame(Byte_stream& stream,
                                                   std::span<const std::uint8_t> body);

}  // namespace trellivo::framing
