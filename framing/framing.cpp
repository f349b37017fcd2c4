#include "framing/framing.h"

#include <cstring>

namespace trellivo::framing {
namespace {

std::size_t announced_end(const Receive_buffer& buffer) {
  // Byte 0 is not part of the length a reader honours.
  return (std::size_t{buffer[1]} << 16 | std::size_t{buffer[2]} << 8 | std::size_t{buffer[3]}) +
         frame_prefix_size;
}

}  // namespace

Frame_position read_next_object_from_stream(Byte_stream* stream, Receive_buffer& buffer,
                                            std::size_t count, Logger& log,
                                            const std::function<void()>& disconnect) {
  if (stream == nullptr) return {};
  if (count < frame_prefix_size) {
    auto n = stream->read(std::span(buffer).subspan(count));
    if (!n) {
      log.Error("Issue reading object size from stream. Err=", n.error());
      if (disconnect) disconnect();
      return {};
    }
    count += *n;
    if (count < frame_prefix_size) {
      log.Error("Issue reading object size from stream (n < 4)");
      return {};
    }
  }
  const std::size_t end = announced_end(buffer);
  if (end > receive_buffer_size) {
    // Such a frame can never complete in the buffer: a broken peer, treated as a failed stream.
    log.Error("Frame too large for the receive buffer. Body size: ", end - frame_prefix_size,
              ". Limit: ", max_frame_body);
    if (disconnect) disconnect();
    return {};
  }
  while (count < end) {
    auto n = stream->read(std::span(buffer).subspan(count));
    if (!n) {
      log.Error("Issue reading stream for more chunks", n.error());
      return {};
    }
    count += *n;
  }
  return {end, count};
}

std::size_t consume_frame(Receive_buffer& buffer, std::size_t end, std::size_t count) {
  const std::size_t rest = count - end;
  if (rest != 0) std::memmove(buffer.data(), buffer.data() + end, rest);
  return rest;
}

std::array<std::uint8_t, frame_prefix_size> frame_prefix(std::size_t body_size) {
  const auto n = static_cast<std::uint32_t>(body_size);
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::expected<void, Frame_write_error> write_frame(Byte_stream& stream,
                                                   std::span<const std::uint8_t> body) {
  const auto prefix = frame_prefix(body.size());
  if (auto r = stream.write(prefix); !r) {
    return std::unexpected(Frame_write_error{Frame_step::prefix, r.error()});
  }
  if (auto r = stream.write(body); !r) {
    return std::unexpected(Frame_write_error{Frame_step::body, r.error()});
  }
  return {};
}

}  // namespace trellivo::framing
