#include "server/frame_channel.h"

#include "server/frame_limit.h"

namespace trellivo::server {

const char* role_name(Stream_role role) {
  switch (role) {
    case Stream_role::control: return "control";
    case Stream_role::apps: return "apps";
    case Stream_role::docs: return "docs";
    case Stream_role::favs: return "favs";
    case Stream_role::notifs: return "notifs";
    case Stream_role::tasks: return "tasks";
  }
  return "unknown";
}

Frame_channel::Frame_channel(framing::Byte_stream& stream, Stream_role role, const Faults& faults, Logger& log,
                             Logger& stream_log)
    : stream_(stream), role_(role), faults_(faults), log_(log), stream_log_(stream_log) {}

bool Frame_channel::send(std::span<const std::uint8_t> body) {
  std::lock_guard lock(send_mutex_);
  return send_locked(body);
}

bool Frame_channel::apply_faults_before_first_frame() {
  const int index = static_cast<int>(role_);
  auto write_raw = [&](std::span<const std::uint8_t> bytes) { return stream_.write(bytes).has_value(); };
  if (faults_.empty_frame_stream == index) {
    const std::uint8_t empty[4] = {0, 0, 0, 0};
    if (!write_raw(empty)) return false;
  }
  if (faults_.malformed_frame_stream == index) {
    // Header byte 0x7E names no field of any record: the decoder rejects it.
    const std::uint8_t malformed[6] = {0, 0, 0, 2, 0x7E, 0x7F};
    if (!write_raw(malformed)) return false;
  }
  if (faults_.oversized_frame_stream == index) {
    const std::size_t body = framing::max_frame_body + 1;
    const auto prefix = framing::frame_prefix(body);
    std::vector<std::uint8_t> frame(prefix.begin(), prefix.end());
    frame.resize(framing::frame_prefix_size + body, 0x7F);
    if (!write_raw(frame)) return false;
  }
  return true;
}

void Frame_channel::close_if_due() {
  std::lock_guard lock(send_mutex_);
  close_if_due_locked();
}

bool Frame_channel::close_if_due_locked() {
  if (closed_) return true;
  if (faults_.close_stream != static_cast<int>(role_) || frames_sent_ < faults_.close_after_frames) {
    return false;
  }
  log_.Info("Closing the ", role_name(role_), " stream after ", frames_sent_, " frames, as configured");
  stream_.close();
  closed_ = true;
  return true;
}

bool Frame_channel::send_locked(std::span<const std::uint8_t> body) {
  if (close_if_due_locked()) return false;
  // Content is checked when it is added; this catches what came in another way (an older
  // database, a hand edit). The record is left out and the stream goes on.
  if (auto fits = check_frame_body(body.size(), "A record for the " + std::string(role_name(role_)) + " stream");
      !fits) {
    log_.Error("Not sending a record: ", fits.error());
    return true;
  }
  if (frames_sent_ == 0 && !apply_faults_before_first_frame()) {
    closed_ = true;
    return false;
  }
  if (auto r = framing::write_frame(stream_, body); !r) {
    stream_log_.Error("Cannot write to the ", role_name(role_), " stream: ", r.error());
    closed_ = true;
    return false;
  }
  ++frames_sent_;
  close_if_due_locked();
  return true;
}

}  // namespace trellivo::server
