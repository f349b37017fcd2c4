#pragma once
// Transport errors are values carrying readable text; the same type the stream port uses.
#include <chrono>
#include <expected>
#include <string>

#include "framing/byte_stream.h"

namespace trellivo::quic {

using Error = framing::Stream_error;
template <class T>
using Result = std::expected<T, Error>;

using Clock = std::chrono::steady_clock;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace trellivo::quic
