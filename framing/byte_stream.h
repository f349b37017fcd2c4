#pragma once
// The byte-stream port the framing reads and writes: one server stream, or a scripted double in tests.
// A read blocks until at least one byte or an error arrives; a write queues all of its bytes or fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace trellivo::framing {

struct Stream_error {
  std::string text;
  const std::string& message() const { return text; }
};

template <class T>
using Stream_result = std::expected<T, Stream_error>;

class Byte_stream {
 public:
  virtual ~Byte_stream() = default;
  virtual Stream_result<std::size_t> read(std::span<std::uint8_t> into) = 0;
  virtual Stream_result<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
  virtual void close() = 0;
};

}  // namespace trellivo::framing
