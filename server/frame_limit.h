#pragma once
// The largest record the server may send: a client's receive buffer must hold the whole frame,
// and a frame it cannot hold makes the client drop the connection and get the same frame again.
#include <cstddef>
#include <string>
#include <string_view>

#include "framing/framing.h"
#include "quic/error.h"

namespace trellivo::server {

inline quic::Result<void> check_frame_body(std::size_t body_size, std::string_view what) {
  if (body_size <= framing::max_frame_body) return {};
  return quic::fail(std::string(what) + " takes " + std::to_string(body_size) + " bytes encoded, more than the " +
                    std::to_string(framing::max_frame_body) + " a frame to a client holds");
}

// `what` names the record at the start of the error ("The apps list", "Document 11").
template <class Record>
quic::Result<void> check_fits_in_frame(const Record& record, std::string_view what) {
  const auto length = record.MarshalLen();
  if (!length) return quic::fail(std::string(what) + " cannot be encoded: " + length.error().message());
  return check_frame_body(*length, what);
}

}  // namespace trellivo::server
